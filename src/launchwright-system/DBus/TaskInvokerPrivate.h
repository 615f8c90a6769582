/*
 * Declares the bookkeeping behind TaskInvoker, built on a bus service watcher. A registration
 * enters with its task type, caller and original message, and leads either to a local session or
 * to a proxy for a session served elsewhere. Both kinds of session are then tied to the bus names
 * of the clients that hold them.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QMap>
#include <caller/Identity.h>

namespace DBus {

class TaskInvoker;
class TaskInvokerSession;
class TaskInvokerSessionProxy;

class TaskInvokerPrivate : public QDBusServiceWatcher {
    Q_OBJECT

public:
    explicit TaskInvokerPrivate(TaskInvoker *q);

    /// Serves a registration whose caller's check is done.
    void registerInvoker(const QString &taskType, const Caller::Identity &caller, const QDBusMessage &message,
                         const QDBusConnection &connection);
    void createSessionProxy(const QString &taskType, const QDBusMessage &message, const QDBusConnection &connection);
    void registerSessionProxy(const QDBusConnection &connection, const QDBusMessage &message, const QString &path);
    TaskInvokerSession *registerLocalSession(const QString &taskType, const QString &client);
    void addClient(QObject *session, const QString &name);
    void removeFromClients(QObject *session);

    QHash<QString, TaskInvokerSession *> localSessions;
    QHash<QString, TaskInvokerSessionProxy *> proxies; ///< by session path
    // The key is a client's bus name. The values are plain QObject pointers so that local sessions
    // and proxies fit in one list, and one client can hold several.
    QMap<QString, QList<QObject *>> clients;
    int pendingForwards = 0;
    TaskInvoker *const q;

private:
    void relayRegistration(const QDBusMessage &reply, const QDBusMessage &message, const QDBusConnection &connection);
    void clientLeft(const QString &name);
    void closeLocalSession(TaskInvokerSession *session);
    void closeProxy(TaskInvokerSessionProxy *proxy);
    void emitIfIdleChanged(bool wasIdle);

public:
    void checkStarted();
    void checkFinished();
};

} // namespace DBus
