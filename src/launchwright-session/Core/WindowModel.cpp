/*
 * Sends the home screen a single session bus call with the application's name; send() queues the
 * message and returns without waiting, so a missing receiver is not reported here.
 */
#include "Core/WindowModel.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace Core {

void windowModelLaunchProcess(const QString &application)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.tuvomobile.glimmark"), QStringLiteral("/WindowModel"),
                                       QStringLiteral("local.Glimmark.WindowModel"), QStringLiteral("launchProcess"));
    message << application;
    QDBusConnection::sessionBus().send(message);
}

} // namespace Core
