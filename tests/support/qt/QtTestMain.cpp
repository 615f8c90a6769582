// GoogleTest main for the Qt components' tests: a QCoreApplication lives for the whole run, so
// objects that need an event loop (timers, QtDBus, file watchers) work in every test.
#include <QCoreApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
