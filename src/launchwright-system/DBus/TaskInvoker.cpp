/*
 * Registers clients for tasks of a given type and answers with a session object to use.
 * RegisterInvoker() has the caller identified, then registerInvoker() checks authorization and
 * type and either opens a session in this service or passes the registration to the current user's
 * runtime manager and serves the resulting session through a proxy. The clients map records which
 * bus connections hold which sessions; together with pendingForwards it decides isIdle, so code
 * that changes either takes the idle state first and calls emitIfIdleChanged() afterwards.
 * Sessions stay in their maps until they report sessionClosed, even when their clients have left.
 */
#include "DBus/TaskInvoker.h"
#include "DBus/TaskInvokerPrivate.h"

#include "Core/TaskType.h"
#include "Core/TaskTypeConfig.h"
#include "DBus/SessionProxy.h"
#include "DBus/SessionUser.h"
#include "DBus/SystemCallers.h"
#include "DBus/TaskInvokerSession.h"
#include "DBus/TaskInvokerSessionProxy.h"

#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>

#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QLoggingCategory>

namespace DBus {
namespace {

// Local sessions are exported under this prefix, and a path answered by the runtime manager has to
// lie beneath it.
const QString SessionPathPrefix = TaskInvokerSession::pathPrefix();
const QString InvokerPath = QStringLiteral("/ru/zyl/Launchwright/TaskInvoker1");
const QString InvokerInterface = QStringLiteral("ru.zyl.Launchwright.TaskInvoker1");

} // namespace

TaskInvokerPrivate::TaskInvokerPrivate(TaskInvoker *q)
    : QDBusServiceWatcher(QString(), QDBusConnection::systemBus(), QDBusServiceWatcher::WatchForUnregistration)
    , q(q)
{
    // Names join the watch in addClient() and are taken out when their last session closes or the
    // client leaves the bus.
    connect(this, &QDBusServiceWatcher::serviceUnregistered, this, &TaskInvokerPrivate::clientLeft);
}

void TaskInvokerPrivate::createSessionProxy(const QString &taskType, const QDBusMessage &message,
                                            const QDBusConnection &connection)
{
    const bool wasIdle = q->isIdle();
    // Counted before whenKnown(), which may call back at once; relayRegistration() takes the count
    // back on each way out.
    ++pendingForwards;
    emitIfIdleChanged(wasIdle);
    SessionUser::of(connection).whenKnown(q, [this, taskType, message, connection](const SessionUser &session) {
        if (session.owner().isEmpty()) {
            relayRegistration(SessionUser::missingOwnerError(message), message, connection);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(session.owner(), InvokerPath, InvokerInterface,
                                                           QStringLiteral("RegisterInvoker"));
        call << taskType;
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(connection).asyncCall(call), q);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, message, connection](QDBusPendingCallWatcher *finished) {
                    finished->deleteLater();
                    relayRegistration(finished->reply(), message, connection);
                });
    });
}

void TaskInvokerPrivate::relayRegistration(const QDBusMessage &reply, const QDBusMessage &message,
                                           const QDBusConnection &connection)
{
    const bool wasIdle = q->isIdle();
    --pendingForwards;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        connection.send(message.createErrorReply(reply.errorName(), reply.errorMessage()));
    } else if (reply.arguments().isEmpty()) {
        qWarning() << "Reply without parameters!";
        connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("Reply without parameters!")));
    } else {
        // Only a session of the user's invoker may be served under this service's name.
        const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        // The size test refuses the bare prefix, which names no session.
        if (path.startsWith(SessionPathPrefix) && path.size() > SessionPathPrefix.size()) {
            // Comes before the reply, since the client may call the path as soon as it learns it.
            registerSessionProxy(connection, message, path);
            connection.send(message.createReply(reply.arguments()));
        } else {
            qWarning() << "The user's runtime manager answered a session outside" << SessionPathPrefix << ":" << path;
            connection.send(
                message.createErrorReply(QDBusError::Failed, QStringLiteral("Unexpected session path: %1").arg(path)));
        }
    }
    emitIfIdleChanged(wasIdle);
}

void TaskInvokerPrivate::registerSessionProxy(const QDBusConnection &connection, const QDBusMessage &message,
                                              const QString &path)
{
    // A second registration that yields the same path shares the existing proxy and adds its
    // client to it.
    TaskInvokerSessionProxy *proxy = proxies.value(path);
    if (!proxy) {
        proxy = new TaskInvokerSessionProxy(path, q);
        // SingleNode leaves paths below this one out. The connection is copied because registering
        // is not a const operation; the copy refers to the same bus connection.
        if (!QDBusConnection(connection).registerVirtualObject(path, proxy, QDBusConnection::SingleNode)) {
            qWarning() << "Couldn't register TaskInvokerSession proxy at" << path;
            delete proxy;
            return;
        }
        proxies.insert(path, proxy);
        connect(
            proxy, &TaskInvokerSessionProxy::sessionClosed, this, [this, proxy] { closeProxy(proxy); },
            Qt::DirectConnection);
    }
    addClient(proxy, message.service());
}

TaskInvokerSession *TaskInvokerPrivate::registerLocalSession(const QString &taskType, const QString &client)
{
    TaskInvokerSession *session = localSessions.value(taskType);
    if (!session) {
        session = new TaskInvokerSession(taskType, q);
        localSessions.insert(taskType, session);
        // Delivered directly, so the maps are updated before the session's signal returns; a
        // registration that follows gets a new session instead of the closing one.
        connect(
            session, &TaskInvokerSession::sessionClosed, this, [this, session] { closeLocalSession(session); },
            Qt::DirectConnection);
    }
    addClient(session, client);
    return session;
}

void TaskInvokerPrivate::addClient(QObject *session, const QString &name)
{
    // Taken before clients[name], which inserts an entry and would by itself make the service
    // busy.
    const bool wasIdle = q->isIdle();
    QList<QObject *> &sessions = clients[name];
    if (sessions.contains(session))
        return;
    sessions.append(session);
    addWatchedService(name);
    emitIfIdleChanged(wasIdle);
}

void TaskInvokerPrivate::removeFromClients(QObject *session)
{
    const bool wasIdle = q->isIdle();
    // A client can hold several sessions, so it is dropped, and its name no longer watched, once
    // its list is empty. The key is used before erase() destroys it.
    for (auto it = clients.begin(); it != clients.end();) {
        it->removeAll(session);
        if (it->isEmpty()) {
            removeWatchedService(it.key());
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
    emitIfIdleChanged(wasIdle);
}

// Forgets what the client held but closes none of its sessions; they stay in their maps for other
// or later clients.
void TaskInvokerPrivate::clientLeft(const QString &name)
{
    const bool wasIdle = q->isIdle();
    clients.remove(name);
    removeWatchedService(name);
    emitIfIdleChanged(wasIdle);
}

void TaskInvokerPrivate::closeLocalSession(TaskInvokerSession *session)
{
    localSessions.remove(localSessions.key(session));
    removeFromClients(session);
    // Deferred because this runs inside the session's own sessionClosed signal.
    session->deleteLater();
}

void TaskInvokerPrivate::closeProxy(TaskInvokerSessionProxy *proxy)
{
    proxies.remove(proxy->path());
    removeFromClients(proxy);
    proxy->deleteLater();
}

void TaskInvokerPrivate::checkStarted()
{
    const bool wasIdle = q->isIdle();
    ++pendingForwards;
    emitIfIdleChanged(wasIdle);
}

void TaskInvokerPrivate::checkFinished()
{
    const bool wasIdle = q->isIdle();
    --pendingForwards;
    emitIfIdleChanged(wasIdle);
}

void TaskInvokerPrivate::emitIfIdleChanged(bool wasIdle)
{
    if (q->isIdle() != wasIdle)
        emit q->isIdleChanged();
}

TaskInvoker::TaskInvoker(QObject *parent)
    : QObject(parent)
    , d(new TaskInvokerPrivate(this))
{
}

TaskInvoker::~TaskInvoker()
{
    delete d;
}

bool TaskInvoker::isIdle() const
{
    // Sessions without clients do not count: after the last client leaves, the service can be idle
    // while localSessions still has entries.
    return d->clients.isEmpty() && d->pendingForwards == 0;
}

void TaskInvoker::RegisterInvoker(const QString &taskType, QDBusObjectPath &, QVariantMap &)
{
    // The answer is sent by hand later, so the output parameters stay unused. message() and
    // connection() are valid during this call alone and are copied for the callback.
    setDelayedReply(true);
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    // The service stays busy while the caller is looked at.
    d->checkStarted();
    SystemCallers::of(bus).identify(call, this, [this, call, bus, taskType](const Caller::Identity &caller) {
        d->checkFinished();
        d->registerInvoker(taskType, caller, call, bus);
    });
}

void TaskInvokerPrivate::registerInvoker(const QString &taskType, const Caller::Identity &caller,
                                         const QDBusMessage &message, const QDBusConnection &connection)
{
    // No extra uid is passed, so unlike in SessionProxy, being the current user does not by itself
    // admit the caller. Checked before the type, so a refused caller gets the same answer for
    // every task type.
    if (!SystemCallers::isAuthorized(caller, {QStringLiteral("privileged")})) {
        connection.send(message.createErrorReply(QDBusError::AccessDenied, QString()));
        return;
    }
    const uid_t uid = caller.credentials.uid;
    Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg,
                           uid == Caller::InvalidUid ? std::nullopt : std::optional<uid_t>(uid),
                           "RegisterInvoker(QString) %1", {taskType});
    if (!Core::isValidTaskType(taskType)) {
        connection.send(message.createErrorReply(
            QDBusError::InvalidArgs, QStringLiteral("Invalid task type: %1").arg(Caller::shownText(taskType))));
        return;
    }
    if (Core::TaskTypeConfig(taskType).worksInSession()) {
        createSessionProxy(taskType, message, connection);
        return;
    }
    TaskInvokerSession *session = registerLocalSession(taskType, message.service());
    const QString path = SessionPathPrefix + taskType;
    const QVariantMap properties{{QStringLiteral("ActiveTasks"), QVariant::fromValue(session->activeTasks())},
                                 {QStringLiteral("AvailableTasks"), QVariant::fromValue(session->availableTasks())}};
    // Once exported, a later registration changes nothing here.
    QDBusConnection(connection)
        .registerObject(path, session, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    // The two values stand for the two output parameters of RegisterInvoker().
    connection.send(message.createReply({QVariant::fromValue(QDBusObjectPath(path)), properties}));
}

} // namespace DBus
