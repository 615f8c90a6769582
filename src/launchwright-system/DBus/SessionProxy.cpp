/*
 * Answers D-Bus method calls on one object path by passing them to the current user's runtime
 * manager and sending its replies or errors back. A call waits for SessionUser to settle its
 * choice, then for the caller's admission, and then goes out asynchronously; pendingCalls counts
 * it from arrival to answer and drives isIdle. In the other direction, PropertiesChanged signals
 * of the chosen owner are emitted again from this service's connection, and the subscription moves
 * when SessionUser reports another owner. Introspection is the one blocking path.
 */
#include "DBus/SessionProxy.h"
#include "DBus/SessionProxyPrivate.h"

#include "DBus/SessionUser.h"
#include "DBus/SystemCallers.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>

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
    // By the chosen owner's unique name: the user's runtime manager may speak while it waits in the
    // name's queue, where a match on the well-known name would not see it.
    SessionUser &session = SessionUser::of(bus);
    connect(&session, &SessionUser::ownerChanged, this, &SessionProxyPrivate::listenTo);
    // ownerChanged reports later changes, so the present choice is taken up here; while the first
    // choice is still under way it is empty and nothing is subscribed.
    listenTo(session.owner());
}

void SessionProxyPrivate::listenTo(const QString &owner)
{
    // The old match is removed with the arguments it was added with, so this has to come before
    // heard is overwritten.
    if (!heard.isEmpty())
        bus.disconnect(heard, path, PropertiesInterface, PropertiesChanged, this,
                       SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    heard = owner;
    if (!heard.isEmpty())
        bus.connect(heard, path, PropertiesInterface, PropertiesChanged, this,
                    SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
}

// Returns true for a method call before its answer exists, so each way out of the callbacks below
// must both send a reply and call callFinished(); a missed one would leave the caller waiting or
// the proxy busy.
bool SessionProxyPrivate::forwardCall(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Counted before whenKnown(), which may run its callback at once: an early refusal could
    // otherwise take pendingCalls from 0 to -1.
    callStarted();
    SessionUser::of(bus).whenKnown(this, [this, message, connection](const SessionUser &session) {
        q->whenCallerAdmitted(message, connection, session.uid(), [this, message, connection](bool admitted) {
            // Admission may be answered later than the choice above, so the owner is read again
            // here.
            const SessionUser &current = SessionUser::of(bus);
            if (!admitted) {
                connection.send(message.createErrorReply(QDBusError::AccessDenied, QString()));
                callFinished();
                return;
            }
            if (current.owner().isEmpty()) {
                connection.send(SessionUser::missingOwnerError(message));
                callFinished();
                return;
            }
            forward(message, connection, current.owner());
        });
    });
    return true;
}

// Builds a new message that keeps path, interface, member and arguments and goes to the owner's
// unique name. The runtime manager sees this service as the sender, so the original caller has to
// be judged before this point.
void SessionProxyPrivate::forward(const QDBusMessage &message, const QDBusConnection &connection, const QString &owner)
{
    QDBusMessage call = QDBusMessage::createMethodCall(owner, message.path(), message.interface(), message.member());
    call.setArguments(message.arguments());
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, ForwardTimeoutMs), q);
    // With this object as context, a reply that comes after the proxy is deleted is not relayed.
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, message, connection](QDBusPendingCallWatcher *finished) { relayReply(finished, message, connection); });
}

void SessionProxyPrivate::relayReply(QDBusPendingCallWatcher *watcher, const QDBusMessage &incoming,
                                     QDBusConnection connection)
{
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        connection.send(incoming.createErrorReply(reply.errorName(), reply.errorMessage()));
    } else {
        // Announced before the reply is sent, so a directly connected listener can act on a path
        // before the caller learns of it.
        reportObjectPaths(reply.arguments(), incoming.service());
        connection.send(incoming.createReply(reply.arguments()));
    }
    callFinished();
}

void SessionProxyPrivate::reportObjectPaths(const QList<QVariant> &arguments, const QString &creatorId)
{
    // Looks at top-level arguments; a path nested in a list, map or variant is not reported.
    for (const QVariant &argument : arguments) {
        if (argument.userType() == qMetaTypeId<QDBusObjectPath>())
            emit q->foundObjectPathInReply(argument.value<QDBusObjectPath>().path(), creatorId);
    }
}

void SessionProxyPrivate::callStarted()
{
    // Signals on the edges: with two overlapping calls the count runs 0, 1, 2, 1, 0, and
    // isIdleChanged is emitted at the first and last step.
    if (pendingCalls++ == 0)
        emit q->isIdleChanged();
}

void SessionProxyPrivate::callFinished()
{
    if (--pendingCalls == 0)
        emit q->isIdleChanged();
}

// The bus gives an introspection no caller: its lines are counted as those of callers not known.
QString SessionProxyPrivate::introspect(const QString &requested) const
{
    if (requested != path) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, std::nullopt,
                               "Tried to introspect other path: %1", {requested});
        return {};
    }
    const SessionUser &session = SessionUser::of(bus);
    if (session.owner().isEmpty()) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, std::nullopt,
                               "Proxied introspect call failed on %1 without a runtime manager of the current user",
                               {path});
        return {};
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        session.owner(), path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    // Blocks until an answer or the default time limit, because the virtual method has to return
    // the XML itself.
    const QDBusMessage reply = bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, std::nullopt,
                               "Proxied introspect call failed on %1 %2 %3", {path, reply.errorName(), reply.errorMessage()});
        return {};
    }
    return reply.arguments().constFirst().toString();
}

void SessionProxyPrivate::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                              const QStringList &invalidated, const QDBusMessage &received)
{
    // Only the current user's runtime manager speaks under this service's name; anyone else's
    // signal costs nothing more than this comparison.
    if (received.service() != heard)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(path, PropertiesInterface, PropertiesChanged);
    signal << interface << changed << invalidated;
    bus.send(signal);
}

SessionProxy::SessionProxy(const QString &path, QObject *parent)
    : QDBusVirtualObject(parent)
    , d(new SessionProxyPrivate(path, this))
{
}

SessionProxy::~SessionProxy()
{
    // d has no QObject parent. Deleting it here drops its connections before the base class
    // deletes the watchers that are children of this proxy.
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

void SessionProxy::whenCallerAdmitted(const QDBusMessage &message, const QDBusConnection &connection,
                                      std::optional<uint> sessionUser, std::function<void(bool)> done)
{
    // The current user may use the user's runtime manager; so may root and the privileged group.
    SystemCallers::authorize(message, connection, this, {QStringLiteral("privileged")}, sessionUser, std::move(done));
}

bool SessionProxy::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    return d->forwardCall(message, connection);
}

} // namespace DBus
