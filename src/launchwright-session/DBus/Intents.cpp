/*
 * Carries intents between D-Bus and the Core dispatcher in both directions. InvokeIntent checks
 * the size of a call, logs it and passes it on with a callback that answers the caller later. The
 * dispatcher reaches a handler application through the function that handlerInvoker builds, which
 * calls it asynchronously and reports the outcome to a completion. Nothing here blocks on a
 * handler, so whatever the answer needs is copied into the callbacks.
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
#include <common/DisplayText.h>

namespace DBus {
namespace {

// A map received over D-Bus stays marshalled in a QDBusArgument until it is streamed out, hence
// the first branch. A value that is neither that nor convertible gives an empty object.
QJsonObject toObject(const QVariant &value)
{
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

/// A map's entries as the call's line shows them, "{key: value, ...}": no further than a line shows a
/// caller's text, so that a call with a huge map costs no more to log than a small one. What is not a
/// plain value shows as its type.
template <typename Map, typename ValueText>
QString entriesText(const Map &map, ValueText valueText)
{
    QString text = QStringLiteral("{");
    for (auto entry = map.begin(); entry != map.end(); ++entry) {
        // Tested before an entry is added, so the entry that crosses the limit is kept whole and
        // the closing brace still follows. An empty map gives "{}", two entries "{a: 1, b: 2}".
        if (std::size_t(text.size()) > Common::maxDisplayTextLength)
            break;
        if (text.size() > 1)
            text += QStringLiteral(", ");
        text += entry.key() + QStringLiteral(": ") + valueText(entry.value());
    }
    return text + QLatin1Char('}');
}

QString variantText(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return QLatin1Char('<') + value.value<QDBusArgument>().currentSignature() + QLatin1Char('>');
    // Must come before the conversion test: Qt calls a string list convertible to a string, yet
    // yields an empty one unless the list has exactly one item.
    if (value.userType() == QMetaType::QStringList)
        return QLatin1Char('[') + value.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    return value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
}

QString jsonText(const QJsonValue &value)
{
    if (value.isArray())
        return QStringLiteral("<array>");
    if (value.isObject())
        return QStringLiteral("<object>");
    // Goes through QVariant because QJsonValue::toString gives an empty string for numbers and
    // booleans.
    return value.toVariant().toString();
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
    // Repeated from the constructor because this function is static and may be used with no
    // Intents object built.
    registerTypes();
    return [timeoutMs](const QString &busName, const QString &intent, const QJsonObject &data,
                       const Core::HandlerCompletion &completion) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            busName, QStringLiteral("/ru/zyl/Launchwright/IntentHandler1"),
            QStringLiteral("ru.zyl.Launchwright.IntentHandler1"), QStringLiteral("HandleIntent"));
        call << intent << QVariant::fromValue(data);
        // The watcher has no parent, so it lives until the lambda below deletes it. A timeout also
        // ends in finished, as an error.
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [completion](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (watcher->isError()) {
                completion({}, {}, Core::Error(Core::Error::HandlerFailed, watcher->error().message()));
                return;
            }
            // Guarantees that arguments 0 and 1 exist and are maps before they are read below.
            // Only the beginning is compared, so a reply of "a{sv}a{sv}s" passes and its third
            // value is ignored.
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
    const Core::ClientInfo client = clientInfo();
    logAboutCaller(
        client, QtDebugMsg, "InvokeIntent \"%1\" hints %2 data %3 from %4",
        {intentName, entriesText(hints, variantText), entriesText(requestData, jsonText), callerName(client)});
    // Set before the dispatcher runs, so the empty object returned below is not sent as the reply.
    // The connection and message are copied because the context gives them only while this call is
    // being served.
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
