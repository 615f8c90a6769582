/*
 * Accepts intent calls over D-Bus and carries them on to handler applications. An incoming call
 * passes a size check and goes to the core together with the caller's identity; the core reaches a
 * handler through the invoker installed here, which makes an asynchronous session-bus call. The
 * handler's answer comes back through a completion, and the original caller is answered from a
 * callback that may run after the slot has returned.
 */
#include "DBus/Intents.h"

#include "Core/Error.h"
#include "Core/Intents.h"
#include "DBus/ArgumentSize.h"
#include "DBus/Types.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <caller/QtCallerLog.h>

namespace DBus {
namespace {

QJsonObject toObject(const QVariant &value)
{
    // Structures nested in a received message arrive still marshalled as QDBusArgument and have to
    // be streamed out; a value that is neither that nor convertible gives an empty object.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        QJsonObject object;
        value.value<QDBusArgument>() >> object;
        return object;
    }
    if (value.canConvert<QJsonObject>())
        return value.value<QJsonObject>();
    return {};
}

QVariantMap toMap(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace

Intents::Intents(int handlerTimeoutMs, QObject *parent)
    : Context(parent)
    , m_intents(new Core::Intents)
    , m_handlerTimeoutMs(handlerTimeoutMs)
{
    registerTypes();
}

Intents::~Intents()
{
    delete m_intents;
}

Core::HandlerInvoker Intents::handlerInvoker(int timeoutMs)
{
    // This function needs no Intents object, so it can't count on the constructor having
    // registered the types that the call below marshals.
    registerTypes();
    return [timeoutMs](const QString &busName, const QString &intent, const QJsonObject &data,
                       const Core::HandlerCompletion &completion) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            busName, QStringLiteral("/ru/zyl/Launchwright/IntentHandler1"),
            QStringLiteral("ru.zyl.Launchwright.IntentHandler1"), QStringLiteral("HandleIntent"));
        call << intent << QVariant::fromValue(data);
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [completion](QDBusPendingCallWatcher *watcher) {
            // The watcher is still emitting its signal here, so it can't be deleted directly.
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (watcher->isError()) {
                completion({}, {}, Core::Error(Core::Error::HandlerFailed, watcher->error().message()));
                return;
            }
            // This check is what makes at(0) and at(1) below valid. Only the start is compared:
            // "a{sv}a{sv}s" passes and its extra argument is ignored, while "a{sv}" fails.
            if (!reply.signature().startsWith(QLatin1String("a{sv}a{sv}"))) {
                completion({}, {},
                           Core::Error(Core::Error::HandlerFailed,
                                       QStringLiteral("Unexpected reply signature ") + reply.signature()));
                return;
            }
            const QVariantList arguments = reply.arguments();
            completion(toObject(arguments.at(0)), toMap(arguments.at(1)), Core::Error());
        });
    };
}

QJsonObject Intents::InvokeIntent(const QString &intentName, const QVariantMap &hints, const QJsonObject &requestData)
{
    if (const Core::Error refused = checkArgumentSize({intentName, hints, requestData}); refused.isError()) {
        sendError(refused);
        return {};
    }
    QString request;
    QDebug(&request) << hints << requestData;
    qDebug().noquote() << "InvokeIntent" << traced(intentName) << Caller::shownText(request);
    const Core::ClientInfo client = clientInfo();
    // From here on the returned value is not sent, and the callback has to answer. It works on
    // copies of the connection and message, because the D-Bus context belongs to the call being
    // served.
    setDelayedReply(true);
    const QDBusConnection connection = this->connection();
    const QDBusMessage message = this->message();
    m_intents->setHandlerInvoker(handlerInvoker(m_handlerTimeoutMs));
    m_intents->invokeIntent(intentName, hints, requestData, client,
                            [connection, message](const QJsonObject &result, const Core::Error &error) {
                                if (error.isError()) {
                                    sendDelayedError(connection, message, error);
                                    return;
                                }
                                connection.send(message.createReply(QVariant::fromValue(result)));
                            });
    return {};
}

} // namespace DBus
