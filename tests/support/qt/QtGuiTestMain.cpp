// GoogleTest main for tests of QML modules and Qt Quick programs: a QGuiApplication on the offscreen
// platform lives for the whole run, so that QML engines and windows work without a display.
#include <QGuiApplication>
#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
