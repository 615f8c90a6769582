/*
 * Offers the tasks of one type over D-Bus: which are declared, which are running, and calls to
 * start and stop them. The running tasks are a cached list, rebuilt from the task manager at
 * construction and on each systemTasksChanged, while the declared ones are read from the registry
 * on demand. Start and Stop check the caller, hand the work to the task manager and answer later
 * through the completion made by replyTo.
 */
#include "DBus/TaskInvokerSession.h"
#include "DBus/TaskInvokerSessionPrivate.h"

#include "Core/ApplicationRegistry.h"
#include "Core/TaskType.h"
#include "DBus/Error.h"
#include "DBus/PropertyNotifier.h"
#include "autostart/DBusInterface.h"

namespace DBus {
TaskInvokerSessionPrivate::TaskInvokerSessionPrivate(const QString &taskType, TaskInvokerSession *q)
    : bus(QDBusConnection::systemBus())
    , taskType(taskType)
    , q(q)
{
    registerTypes();
}

void TaskInvokerSessionPrivate::updateActiveTasks(const QList<Core::TaskManager::SystemTask> &records)
{
    // The list is rebuilt from scratch, so tasks that ended drop out by themselves. The change
    // signal follows each rebuild, also when the result is the same as before.
    activeTasks.clear();
    for (const Core::TaskManager::SystemTask &record : records) {
        if (record.type == taskType && record.state == 2)
            activeTasks.append({record.fullTaskId, record.pid, {}});
    }
    emit q->activeTasksChanged();
}

Core::TaskManager::Completion TaskInvokerSessionPrivate::replyTo(const QDBusMessage &message,
                                                                 const QDBusConnection &connection)
{
    // Copies of the call and its connection: the answer may come after the session has gone.
    return [message, connection](const Core::Error &error) {
        if (error.isError())
            connection.send(message.createErrorReply(errorName(error.code()), error.message()));
        else
            connection.send(message.createReply(QVariantList{QVariant::fromValue<qint32>(0)}));
    };
}

TaskInvokerSession::TaskInvokerSession(const QString &taskType, QObject *parent)
    : QObject(parent)
    , d(new TaskInvokerSessionPrivate(taskType, this))
{
    Core::TaskManager *manager = Core::TaskManager::instance();
    // Filled before the notifier is created, so the first values are in place when it starts to
    // work with this object.
    d->updateActiveTasks(manager->systemTasks());
    connect(manager, &Core::TaskManager::systemTasksChanged, this,
            [this, manager] { d->updateActiveTasks(manager->systemTasks()); });
    new PropertyNotifier(d->bus, pathPrefix() + taskType, this);
}

TaskInvokerSession::~TaskInvokerSession()
{
    delete d;
}

QString TaskInvokerSession::pathPrefix()
{
    return Core::taskInvokerSessionPathPrefix();
}

QVector<Launchwright::AvailableTask> TaskInvokerSession::availableTasks() const
{
    QVector<Launchwright::AvailableTask> tasks;
    const auto declared = Core::ApplicationRegistry::instance()->tasksByType(d->taskType);
    for (const auto &task : declared)
        tasks.append(
            {task.id.toString(),
             {{QStringLiteral("Permissions"), task.permissions}, {QStringLiteral("Conditions"), task.conditions}}});
    return tasks;
}

QVector<Launchwright::ActiveTask> TaskInvokerSession::activeTasks() const
{
    return d->activeTasks;
}

bool TaskInvokerSession::callerRefused()
{
    // No additional user is passed, so unlike in SessionProxy the current user gets no access for
    // being the current user. The error is sent here, and a slot that gets true only has to
    // return.
    if (Autostart::DBusInterface::isCallerAuthorized(connection(), message().service(), {QStringLiteral("privileged")}))
        return false;
    sendErrorReply(QDBusError::AccessDenied, QString());
    return true;
}

int TaskInvokerSession::Start(const QString &fullTaskId, const QVariantMap &startupInfo, const QVariantMap &hints)
{
    if (callerRefused())
        return 0;
    // Must be set before the slot returns: QtDBus then ignores the returned 0 and the caller waits
    // for the completion's reply. message() and connection() belong to the call being handled, so
    // replyTo takes them now.
    setDelayedReply(true);
    Core::TaskManager::instance()->startTask(fullTaskId, startupInfo, hints,
                                             TaskInvokerSessionPrivate::replyTo(message(), connection()));
    return 0;
}

void TaskInvokerSession::Stop(const QString &fullTaskId)
{
    if (callerRefused())
        return;
    setDelayedReply(true);
    Core::TaskManager::instance()->stopTask(fullTaskId, TaskInvokerSessionPrivate::replyTo(message(), connection()));
}

void TaskInvokerSession::CloseSession()
{
    if (callerRefused())
        return;
    // The session neither stops its tasks nor deletes itself here; what closing means is up to
    // whoever receives the signal.
    emit sessionClosed();
}

} // namespace DBus
