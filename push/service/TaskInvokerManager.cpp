/*
 * Mirrors two tables from a Launchwright TaskInvoker, the tasks applications declare and the tasks
 * that run, and starts tasks through it. initialize() makes an invoker and connects its change
 * signals; once the invoker reports ready both tables are filled, and later signals refill them.
 * The watcher on the runtime manager's bus name calls initialize() again when the name appears and
 * withdraws readiness when it goes. Queries answer from the tables, and only while `m_ready` is
 * set.
 */
#include "service/TaskInvokerManager.h"

#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <launchwright-qt5/TaskInvoker.h>

namespace {

Q_LOGGING_CATEGORY(lcTaskInvoker, "push.taskInvoker")

const QString UserRuntimeManager = QStringLiteral("ru.zyl.Launchwright.User");

} // namespace

// Hands over a factory rather than one invoker, because each initialize() needs a new one.
TaskInvokerManager::TaskInvokerManager(QObject *parent)
    : TaskInvokerManager(
          QDBusConnection::systemBus(),
          [] {
              return QSharedPointer<Launchwright::TaskInvoker>::create(Launchwright::TaskInvoker::SystemBus,
                                                                       QStringLiteral("push"));
          },
          parent)
{
}

// The watcher reports only later changes of the name's owner, so a runtime manager that is already
// on the bus is not picked up until initialize() is called.
TaskInvokerManager::TaskInvokerManager(const QDBusConnection &bus, InvokerFactory makeInvoker, QObject *parent)
    : QObject(parent)
    , m_makeInvoker(std::move(makeInvoker))
    , m_watcher(new QDBusServiceWatcher(
          UserRuntimeManager, bus,
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TaskInvokerManager::serviceOwnerChanges);
}

TaskInvokerManager::~TaskInvokerManager() = default;

QString TaskInvokerManager::applicationIdFromTaskId(const QString &fullTaskId)
{
    if (fullTaskId.isEmpty())
        return {};
    // "app.task_sync" splits into two parts and gives "app"; "a.task_b.task_c" splits into three
    // and gives an empty string, as does a text without the separator.
    const auto parts = fullTaskId.split(QStringLiteral(".task_"));
    return parts.size() == 2 ? parts.first() : QString();
}

void TaskInvokerManager::initialize()
{
    m_invoker = m_makeInvoker();
    connect(m_invoker.data(), &Launchwright::TaskInvoker::activeTasksChanged, this,
            &TaskInvokerManager::activeTasksChanged);
    connect(m_invoker.data(), &Launchwright::TaskInvoker::availableTasksChanged, this,
            &TaskInvokerManager::availableTasksChanged);
    // Only the invoker in place may report: one replaced before its answer must not set `ready`.
    QPointer<Launchwright::TaskInvoker> invoker = m_invoker.data();
    m_invoker->onReady([this, invoker](const Launchwright::Error &error) {
        // The QPointer turns null once its invoker is destroyed, so a late answer fails this
        // comparison even if the new invoker has the same address.
        if (invoker != m_invoker.data())
            return;
        m_ready = !error;
        if (error) {
            qCWarning(lcTaskInvoker).noquote()
                << QStringLiteral("Error code %1, message: %2").arg(error.code).arg(error.message);
            return;
        }
        qCDebug(lcTaskInvoker) << "Task invoker is ready";
        // Fills the tables at once, so that they do not stay empty until the first change signal.
        activeTasksChanged();
        availableTasksChanged();
    });
}

bool TaskInvokerManager::hasTask(const QString &applicationId) const
{
    // The tables keep their content when the runtime manager goes, so `m_ready` has to hide the
    // stale entries.
    return m_ready && m_availableTasks.contains(applicationId);
}

bool TaskInvokerManager::isTaskActive(const QString &applicationId) const
{
    return m_ready && m_activeTasks.contains(applicationId);
}

namespace {

/// Fills `table` from the invoker's tasks, keyed by application id; ids that do not parse are skipped.
template <typename Task, typename Value>
void mirror(const QList<Task> &tasks, QHash<QString, Value> &table, Value Task::*value)
{
    table.clear();
    for (const auto &task : tasks) {
        const QString applicationId = TaskInvokerManager::applicationIdFromTaskId(task.id);
        if (applicationId.isEmpty()) {
            qCWarning(lcTaskInvoker) << "Couldn't extract appId from fullTaskId" << task.id;
            continue;
        }
        // There is one entry per application: with "app.task_a" and "app.task_b" in the list, the
        // later one replaces the earlier.
        table.insert(applicationId, task.*value);
    }
}

} // namespace

void TaskInvokerManager::availableTasksChanged()
{
    // The value kept is the full task id, which startTask() passes to the invoker. Needs an
    // invoker in place, so initialize() must have run.
    mirror(m_invoker->availableTasks(), m_availableTasks, &Launchwright::TaskInvoker::AvailableTask::id);
}

void TaskInvokerManager::activeTasksChanged()
{
    mirror(m_invoker->activeTasks(), m_activeTasks, &Launchwright::TaskInvoker::ActiveTask::pid);
}

void TaskInvokerManager::serviceOwnerChanges(const QString &service, const QString &oldOwner, const QString &newOwner)
{
    qCInfo(lcTaskInvoker).noquote() << QStringLiteral("The owner of the %1 has changed").arg(service);
    if (oldOwner.isEmpty()) {
        qCInfo(lcTaskInvoker).noquote()
            << QStringLiteral("%1 is registered. Start TaskInvoker registration").arg(UserRuntimeManager);
        initialize();
    } else if (newOwner.isEmpty()) {
        qCInfo(lcTaskInvoker).noquote()
            << QStringLiteral("%1 is unregistered. TaskInvoker is not ready now").arg(UserRuntimeManager);
        // The invoker and the tables stay; when the name returns, initialize() replaces the
        // invoker and its answer sets readiness again.
        m_ready = false;
    }
}

void TaskInvokerManager::startTask(const QString &applicationId)
{
    if (!m_invoker)
        return;
    Launchwright::TaskInvoker::Hints hints;
    hints.setMaximumRunningTime(60);
    hints.setPermissions({QStringLiteral("PushNotifications"), QStringLiteral("BaseTask")});
    // An application without an entry gives an empty task id, so ask hasTask() first. The outcome
    // is only logged, and the callback captures nothing, so it may run after this object is gone.
    m_invoker->start(m_availableTasks.value(applicationId), {}, hints, [](int pid, const Launchwright::Error &error) {
        if (error)
            qCWarning(lcTaskInvoker).noquote()
                << QStringLiteral("Error code %1, message: %2").arg(error.code).arg(error.message);
        else
            qCInfo(lcTaskInvoker).noquote() << QStringLiteral("Task is started, pid: %1").arg(pid);
    });
}
