/*
 * Builds a function that sends an intent to a handler's bus name and returns at once. When the
 * reply or an error arrives, the completion gets either the unpacked result and hints, or empty
 * ones with a HandlerFailed error.
 */
#include "Core/HandlerInvoker.h"

#include "Core/Error.h"
#include "DBus/Types.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QJsonValue>

namespace Core {
namespace {

// The result may arrive as raw D-Bus data, a QJsonValue or something convertible. Other values
// give an empty object, as does raw data that is not a map, which is checked before extraction.
QJsonObject resultObject(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::MapType)
            return {};
        QJsonObject object;
        argument >> object;
        return object;
    }
    if (value.userType() == qMetaTypeId<QJsonValue>())
        return value.value<QJsonValue>().toObject();
    if (value.canConvert<QJsonObject>())
        return value.value<QJsonObject>();
    return {};
}

QVariantMap resultHints(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace

HandlerInvoker dbusHandlerInvoker(int timeoutMs)
{
    return [timeoutMs](const QString &busName, const QString &intent, const QJsonObject &data,
                       const HandlerCompletion &completion) {
        DBus::registerTypes();
        QDBusMessage call = QDBusMessage::createMethodCall(
            busName, QStringLiteral("/ru/zyl/Launchwright/IntentHandler1"),
            QStringLiteral("ru.zyl.Launchwright.IntentHandler1"), QStringLiteral("HandleIntent"));
        call << intent << QVariant::fromValue(data);
        // Has no parent, so the deleteLater() in the handler is what frees it.
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [completion](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            if (watcher->isError()) {
                completion({}, {}, Error(Error::HandlerFailed, watcher->error().message()));
                return;
            }
            const QVariantList arguments = watcher->reply().arguments();
            // value() gives an invalid QVariant for a missing argument, so a short reply produces
            // an empty object or map.
            completion(resultObject(arguments.value(0)), resultHints(arguments.value(1)), Error());
        });
    };
}

} // namespace Core
