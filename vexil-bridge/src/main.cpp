#include "FirstUserSession.h"
#include "QABridge.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <QTimer>

int main(int argc, char *argv[])
{
    // Before any bus connection exists, so that every session-bus connection reaches that user.
    useFirstUserSession();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QCoreApplication application(argc, argv);
    QABridge bridge;
    QTimer::singleShot(0, &bridge, &QABridge::start);
    return application.exec();
}
