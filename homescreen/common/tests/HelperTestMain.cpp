// These tests run Qt on its Wayland platform against a headless weston that serves the helper
// globals, so the application object can only be made once that compositor is up; the listing of
// tests needs no compositor. The executable's own main keeps GoogleTest's out of the link.
#include "HelperCompositor.h"

#include <QGuiApplication>
#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        HelperCompositor::start();
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
