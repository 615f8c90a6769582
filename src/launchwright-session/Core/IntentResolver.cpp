/*
 * Asks a service on the D-Bus session bus to pick a handler and passes its answer to a callback.
 * resolveIntent sends the call without blocking, and a watcher then unpacks the reply into a
 * handler name, result hints and an error. D-Bus errors are translated into the program's own
 * codes on the way, so callers do not deal with QDBusError.
 */
#include "Core/IntentResolver.h"

#include <QDBusAbstractInterface>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace Core {

class IntentResolverPrivate : public QDBusAbstractInterface {
public:
    IntentResolverPrivate()
        : QDBusAbstractInterface(QStringLiteral("ru.talvoros.intentresolver"),
                                 QStringLiteral("/ru/zyl/Launchwright/IntentResolver1"),
                                 "ru.zyl.Launchwright.IntentResolver1", QDBusConnection::sessionBus(), nullptr)
    {
    }
};

namespace {

// NotSupported and InvalidArgs keep a meaning of their own; every other D-Bus error, such as a
// missing reply, becomes Failed. The message text is kept in all three cases.
Error resolverError(const QDBusError &error)
{
    if (error.type() == QDBusError::NotSupported)
        return Error(Error::HandlerNotFound, error.message());
    if (error.type() == QDBusError::InvalidArgs)
        return Error(Error::InvalidArgs, error.message());
    return Error(Error::Failed, error.message());
}

// A container such as a map arrives still marshalled inside a QDBusArgument and needs qdbus_cast,
// while a plain string arrives as itself. Both forms end up as T.
template <typename T>
T argumentValue(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

} // namespace

IntentResolver::IntentResolver(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<IntentResolverPrivate>())
{
}

IntentResolver::~IntentResolver() = default;

void IntentResolver::resolveIntent(const QString &intent, const QJsonObject &parameters, const QVariantMap &hints,
                                   const QStringList &candidates, const Callback &callback)
{
    const QDBusPendingCall call =
        d->asyncCall(QStringLiteral("ResolveIntent"), intent, parameters.toVariantMap(), hints, candidates);
    // The resolver is the watcher's parent and the connection's context, so destroying the
    // resolver drops a pending request together with its callback.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [callback](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        const Error error = watcher->isError() ? resolverError(watcher->error()) : Error();
        // An error message can carry arguments too, so they are read from a real reply only. A
        // missing argument leaves the handler or the hints empty.
        const QVariantList arguments = reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList();
        const QString handler = arguments.size() > 0 ? argumentValue<QString>(arguments.at(0)) : QString();
        const QVariantMap resultHints =
            arguments.size() > 1 ? argumentValue<QVariantMap>(arguments.at(1)) : QVariantMap();
        callback(handler, resultHints, error);
    });
}

} // namespace Core
