/*
 * Passes method calls on one object path of the system service to the runtime manager of the
 * device's current user and sends its answers back. A call enters at handleMessage and goes to
 * forwardCall, which looks up the current user through SessionUser, checks the caller, re-sends
 * the call without blocking and leaves the result to relayReply. PropertiesChanged signals travel
 * the other way, from the runtime manager out to the bus. The count of calls under way ties the
 * start of a forwarded call to its end and decides isIdle.
 */
#include "DBus/SessionProxy.h"
#include "DBus/SessionProxyPrivate.h"

#include "DBus/SessionUser.h"
#include "autostart/DBusInterface.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDebug>

namespace DBus {
namespace {

const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PropertiesChanged = QStringLiteral("PropertiesChanged");
// A forwarded call may wait for an application to end; the caller chose its own limit.
constexpr int ForwardTimeoutMs = 86400000;

} // namespace

SessionProxyPrivate::SessionProxyPrivate(const QString &path, SessionProxy *q)
    : bus(QDBusConnection::systemBus())
    , path(path)
    , q(q)
{
    // From any sender: the user's runtime manager may speak while it waits in the name's queue, where
    // a match on the name would not see it. onPropertiesChanged picks its messages.
    bus.connect(QString(), path, PropertiesInterface, PropertiesChanged, this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
}

bool SessionProxyPrivate::forwardCall(const QDBusMessage &message, const QDBusConnection &connection)
{
    // Returning false tells QtDBus that the message was not handled here; true, as below, means
    // that the reply is sent from this class, now or later.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Counted before the lookup, so the object is busy while the current user is still being asked
    // for. Each way out of the lambda, and relayReply, must call callFinished exactly once, or
    // isIdle stays wrong from then on.
    callStarted();
    SessionUser::find(bus, this, [this, message, connection](const SessionUser &session) {
        // Admission comes before the owner check, so a refused caller gets AccessDenied whether or
        // not a runtime manager exists. When the user manager gave no answer, uid is empty and
        // only root and the privileged group get past this point, to the missing-owner error.
        if (!q->isCallerAdmitted(message, connection, session.uid)) {
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QString()));
            callFinished();
            return;
        }
        if (session.owner.isEmpty()) {
            connection.send(SessionUser::missingOwnerError(message));
            callFinished();
            return;
        }
        QDBusMessage forward =
            QDBusMessage::createMethodCall(session.owner, message.path(), message.interface(), message.member());
        forward.setArguments(message.arguments());
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(forward, ForwardTimeoutMs), q);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, message, connection](QDBusPendingCallWatcher *finished) {
                    relayReply(finished, message, connection);
                });
    });
    return true;
}

void SessionProxyPrivate::relayReply(QDBusPendingCallWatcher *watcher, const QDBusMessage &incoming,
                                     QDBusConnection connection)
{
    // This runs inside the watcher's own finished signal, so the watcher may only be deleted once
    // control is back in the event loop.
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        connection.send(incoming.createErrorReply(reply.errorName(), reply.errorMessage()));
    } else {
        // Emitted before the reply is sent, so a directly connected slot knows the path and its
        // creator before the caller can use it.
        reportObjectPaths(reply.arguments(), incoming.service());
        connection.send(incoming.createReply(reply.arguments()));
    }
    callFinished();
}

void SessionProxyPrivate::reportObjectPaths(const QList<QVariant> &arguments, const QString &creatorId)
{
    // Only top-level arguments are examined: a path inside an array, a structure or a variant is
    // not reported.
    for (const QVariant &argument : arguments) {
        if (argument.userType() == qMetaTypeId<QDBusObjectPath>())
            emit q->foundObjectPathInReply(argument.value<QDBusObjectPath>().path(), creatorId);
    }
}

void SessionProxyPrivate::callStarted()
{
    // Only the steps from 0 to 1 and from 1 to 0 change isIdle. Two overlapping calls count 1, 2,
    // 1, 0 and emit isIdleChanged twice, not four times.
    if (pendingCalls++ == 0)
        emit q->isIdleChanged();
}

void SessionProxyPrivate::callFinished()
{
    if (--pendingCalls == 0)
        emit q->isIdleChanged();
}

QString SessionProxyPrivate::introspect(const QString &requested) const
{
    if (requested != path) {
        qWarning() << "Tried to introspect other path:" << requested;
        return {};
    }
    // QtDBus wants the text as the return value, so both the lookup and the call below block this
    // thread, unlike forwardCall.
    const SessionUser session = SessionUser::findNow(bus);
    if (session.owner.isEmpty()) {
        qWarning() << "Proxied introspect call failed on" << path << "without a runtime manager of the current user";
        return {};
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        session.owner, path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(call);
    // The check for an empty argument list also protects constFirst below, which must not be
    // called on an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning() << "Proxied introspect call failed on" << path << reply.errorName() << reply.errorMessage();
        return {};
    }
    return reply.arguments().constFirst().toString();
}

void SessionProxyPrivate::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                              const QStringList &invalidated, const QDBusMessage &received)
{
    // The bus hands this connection its own re-sent signals too, as it matches any sender.
    if (received.service() == bus.baseService())
        return;
    // Only the current user's runtime manager speaks under this service's name.
    SessionUser::find(
        bus, this, [this, interface, changed, invalidated, sender = received.service()](const SessionUser &session) {
            // The owner is compared by unique name. A signal from another process, even one that
            // holds the well-known name as another user, is dropped here.
            if (session.owner.isEmpty() || session.owner != sender)
                return;
            QDBusMessage signal = QDBusMessage::createSignal(path, PropertiesInterface, PropertiesChanged);
            signal << interface << changed << invalidated;
            bus.send(signal);
        });
}

SessionProxy::SessionProxy(const QString &path, QObject *parent)
    : QDBusVirtualObject(parent)
    , d(new SessionProxyPrivate(path, this))
{
}

SessionProxy::~SessionProxy()
{
    // The private object has no QObject parent, so it is deleted by hand. As it is the context of
    // the lookups and reply handlers, none of them runs after this.
    delete d;
}

QString SessionProxy::path() const
{
    return d->path;
}

bool SessionProxy::isIdle() const
{
    return d->pendingCalls == 0;
}

QString SessionProxy::introspect(const QString &path) const
{
    return d->introspect(path);
}

bool SessionProxy::isCallerAdmitted(const QDBusMessage &message, const QDBusConnection &connection,
                                    std::optional<uint> sessionUser)
{
    // The current user may use the user's runtime manager; so may root and the privileged group.
    return Autostart::DBusInterface::isCallerAuthorized(connection, message.service(), {QStringLiteral("privileged")},
                                                        sessionUser);
}

bool SessionProxy::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    return d->forwardCall(message, connection);
}

} // namespace DBus
