/*
 * Serves one task type's session on the system bus. Start, Stop and CloseSession pass through
 * whenAdmitted, which keeps the call, waits for the caller's check and only then runs the work.
 * Start and Stop hand the kept call on to the task manager's completion, so their answer is sent
 * later still. In the other direction, each systemTasksChanged signal rebuilds the list of active
 * tasks from the manager's records.
 */
#include "DBus/TaskInvokerSession.h"
#include "DBus/TaskInvokerSessionPrivate.h"

#include "Core/ApplicationRegistry.h"
#include "Core/TaskType.h"
#include "DBus/Error.h"
#include "DBus/PropertyNotifier.h"
#include "DBus/SystemCallers.h"

namespace DBus {
TaskInvokerSessionPrivate::TaskInvokerSessionPrivate(const QString &taskType, TaskInvokerSession *q)
    : bus(QDBusConnection::systemBus())
    , taskType(taskType)
    , q(q)
{
    // Runs in the constructor, so the session's D-Bus types are registered before the first
    // property or signal carries them.
    registerTypes();
}

// Rebuilds the list from scratch, so a task missing from the records drops out. The signal is sent
// on each call, even when the list comes out the same.
void TaskInvokerSessionPrivate::updateActiveTasks(const QList<Core::TaskManager::SystemTask> &records)
{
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
    // The first fill is done by hand because the signal reports only later changes; without it
    // ActiveTasks would stay empty until the next change.
    Core::TaskManager *manager = Core::TaskManager::instance();
    d->updateActiveTasks(manager->systemTasks());
    connect(manager, &Core::TaskManager::systemTasksChanged, this,
            [this, manager] { d->updateActiveTasks(manager->systemTasks()); });
    new PropertyNotifier(d->bus, pathPrefix() + taskType, this);
}

TaskInvokerSession::~TaskInvokerSession()
{
    // The private object is created without a QObject parent, so nothing else deletes it.
    delete d;
}

QString TaskInvokerSession::pathPrefix()
{
    return Core::taskInvokerSessionPathPrefix();
}

// Built anew from the registry on each read, with no cached copy to keep in step.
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

void TaskInvokerSession::whenAdmitted(std::function<void(const QDBusMessage &, const QDBusConnection &)> work)
{
    // Must be set before the slot returns, or QtDBus would answer the call at once with the slot's
    // own return value.
    setDelayedReply(true);
    // message() and connection() are valid only while the slot runs, so both are copied here for
    // the callback.
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    SystemCallers::authorize(call, bus, this, {QStringLiteral("privileged")}, std::nullopt,
                             [call, bus, work = std::move(work)](bool admitted) {
                                 if (!admitted) {
                                     bus.send(call.createErrorReply(QDBusError::AccessDenied, QString()));
                                     return;
                                 }
                                 work(call, bus);
                             });
}

int TaskInvokerSession::Start(const QString &fullTaskId, const QVariantMap &startupInfo, const QVariantMap &hints)
{
    whenAdmitted([fullTaskId, startupInfo, hints](const QDBusMessage &call, const QDBusConnection &bus) {
        Core::TaskManager::instance()->startTask(fullTaskId, startupInfo, hints,
                                                 TaskInvokerSessionPrivate::replyTo(call, bus));
    });
    // Not what the client receives: the reply is delayed, and replyTo sends the real answer.
    return 0;
}

void TaskInvokerSession::Stop(const QString &fullTaskId)
{
    whenAdmitted([fullTaskId](const QDBusMessage &call, const QDBusConnection &bus) {
        Core::TaskManager::instance()->stopTask(fullTaskId, TaskInvokerSessionPrivate::replyTo(call, bus));
    });
}

void TaskInvokerSession::CloseSession()
{
    whenAdmitted([this](const QDBusMessage &call, const QDBusConnection &bus) {
        // The reply goes out before the signal, so it does not depend on what the listeners do
        // with the session.
        bus.send(call.createReply());
        emit sessionClosed();
    });
}

} // namespace DBus
