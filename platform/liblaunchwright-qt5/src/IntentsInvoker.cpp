/*
 * Turns an intent into a method call message on the session bus.
 */
#include "launchwright-qt5/IntentsInvoker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace Launchwright {

IntentsInvoker::IntentsInvoker(QObject *parent)
    : QObject(parent)
{
}

void IntentsInvoker::invoke(const QString &intentName, const QJsonObject &hints, const QJsonObject &data)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("ru.zyl.Launchwright"), QStringLiteral("/ru/zyl/Launchwright/Intents1"),
        QStringLiteral("ru.zyl.Launchwright.Intents1"), QStringLiteral("InvokeIntent"));
    call << intentName << hints.toVariantMap() << data.toVariantMap();
    // send() queues the message and returns, so an error reply from the service does not reach the
    // caller.
    QDBusConnection::sessionBus().send(call);
}

} // namespace Launchwright
