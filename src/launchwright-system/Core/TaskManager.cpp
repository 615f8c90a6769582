#include "Core/TaskManager.h"
#include "Core/TaskManagerPrivate.h"

#include <QDebug>
#include <QRegularExpression>

namespace Core {
namespace {

TaskManager *s_instance = nullptr;
const QString UnitPattern = QStringLiteral("lw_task.*");
const QString ReplaceMode = QStringLiteral("replace");

// A well-known name as the bus daemon accepts one: at least two dot-separated elements of
// [A-Za-z0-9_-], none empty or starting with a digit, at most 255 characters.
bool isWellKnownBusName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+\\z"));
    return name.size() <= 255 && pattern.match(name).hasMatch();
}

// A task may own its application's own names only: the id itself or a name below it.
bool isApplicationsBusName(const QString &name, const ApplicationId &application)
{
    const QString id = application.toString();
    return name == id || name.startsWith(id + QLatin1Char('.'));
}

} // namespace

TaskManagerPrivate::TaskManagerPrivate(TaskManager *q)
    : q(q)
{
    connect(&proxy, &SystemdProxy::unitPropertiesChanged, q,
            [this](const QString &unitName, const QVariantMap &changed) { updateUnitProperties(unitName, changed); });
    pendingReplies = 1;
    proxy.listUnitsByPatterns({}, {UnitPattern}, [this](const QList<SystemdProxy::Unit> &units) {
        for (const SystemdProxy::Unit &unit : units)
            addUnit(unit);
        scheduleSystemTasksChanged();
        initialReplyArrived();
    });
    pendingReplies = 2;
    proxy.listUnitFilesByPatterns({}, {UnitPattern}, [this](const QList<SystemdProxy::UnitFileStatus> &files) {
        for (const SystemdProxy::UnitFileStatus &file : files)
            addUnitFile(file);
        scheduleSystemTasksChanged();
        initialReplyArrived();
    });
}

void TaskManagerPrivate::addUnit(const SystemdProxy::Unit &unit)
{
    proxy.watchUnit(unit.name);
    systemTask(unit.name).state = taskState(unit.activeState, unit.subState);
}

void TaskManagerPrivate::addUnitFile(const SystemdProxy::UnitFileStatus &file)
{
    const QString unitName = file.path.mid(file.path.lastIndexOf(QLatin1Char('/')) + 1);
    systemTask(unitName).enabled = file.state == QLatin1String("enabled");
}

TaskManager::SystemTask &TaskManagerPrivate::systemTask(const QString &unitName)
{
    const QString key = taskIdFromUnitName(unitName);
    TaskManager::SystemTask &task = tasks[key];
    if (task.fullTaskId.isEmpty()) {
        task = TaskManager::SystemTask();
        task.fullTaskId = key;
        task.type = ApplicationRegistry::instance()->taskInfo(ApplicationTaskId(key)).type;
    }
    return task;
}

void TaskManagerPrivate::initialReplyArrived()
{
    if (--pendingReplies != 0)
        return;
    const QList<std::function<void()>> callbacks = std::exchange(readyCallbacks, {});
    for (const auto &callback : callbacks)
        callback();
}

qint32 TaskManagerPrivate::taskState(const QString &activeState, const QString &subState)
{
    return activeState == QLatin1String("active") && subState == QLatin1String("running") ? 2 : 1;
}

void TaskManagerPrivate::updateUnitProperties(const QString &unitName, const QVariantMap &changed)
{
    const auto found = tasks.find(taskIdFromUnitName(unitName));
    if (found == tasks.end())
        return;
    QString activeState;
    QString subState;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (it.key() == QLatin1String("MainPID"))
            found->pid = it.value().toInt();
        else if (it.key() == QLatin1String("ActiveState"))
            activeState = it.value().toString();
        else if (it.key() == QLatin1String("SubState"))
            subState = it.value().toString();
    }
    if (!activeState.isEmpty())
        found->state = taskState(activeState, subState);
    scheduleSystemTasksChanged();
}

void TaskManagerPrivate::scheduleSystemTasksChanged()
{
    if (emitQueued)
        return;
    emitQueued = true;
    QMetaObject::invokeMethod(this, "emitSystemTasksChanged", Qt::QueuedConnection);
}

void TaskManagerPrivate::emitSystemTasksChanged()
{
    emitQueued = false;
    emit q->systemTasksChanged();
}

void TaskManagerPrivate::start(const ApplicationTaskId &taskId, const QVariantMap &startupInfo,
                               const QVariantMap &hints, TaskManager::Completion completion)
{
    const QString id = taskId.toString();
    const ApplicationRegistry::TaskInfo &task = ApplicationRegistry::instance()->taskInfo(taskId);
    if (task.id.toString().isEmpty()) {
        completion(Error(Error::TaskNotFound, QStringLiteral("Task not found: %1").arg(id)));
        return;
    }
    QVariantMap properties;
    if (const Error error = buildUnitProperties(properties, task, startupInfo, hints); error.isError()) {
        completion(error);
        return;
    }
    // The policy lets the task own this name: it must be one name, or the file could say more.
    const bool ownsName = hints.contains(QStringLiteral("DBusService"));
    const QString busName = hints.value(QStringLiteral("DBusService")).toString();
    if (ownsName && !isWellKnownBusName(busName)) {
        completion(Error(Error::InvalidArgs, QStringLiteral("Invalid DBusService: %1").arg(busName)));
        return;
    }
    if (ownsName && !isApplicationsBusName(busName, task.id.applicationId())) {
        completion(Error(Error::InvalidArgs, QStringLiteral("DBusService must lie under the application id %1: %2")
                                                 .arg(task.id.applicationId().toString(), busName)));
        return;
    }
    if (!writeUnitFile(taskId, properties)) {
        completion(Error(Error::Failed, QStringLiteral("Failed to write unit file for %1").arg(id)));
        return;
    }
    if (ownsName && !writeDBusPolicy(taskId, busName, hints.value(QStringLiteral("User")).toString())) {
        completion(Error(Error::Failed, QStringLiteral("Failed to write DBus policy file for %1").arg(id)));
        return;
    }
    const QString unit = unitName(taskId);
    systemTask(unit);
    proxy.reload();
    proxy.startUnit(unit, ReplaceMode,
                    [completion = std::move(completion)](const QString &, const Error &error) { completion(error); });
    if (hints.value(QStringLiteral("Autostart")).toInt() == 2)
        proxy.enableUnitFiles({unit}, false, true);
}

void TaskManagerPrivate::stop(const ApplicationTaskId &taskId, TaskManager::Completion completion)
{
    // Stopping needs no declared task, so the id alone must keep the file paths in their folders.
    if (!taskId.isValid() || taskId.toString().contains(QLatin1Char('/'))) {
        completion(Error(Error::InvalidArgs, QStringLiteral("Invalid task id: %1").arg(taskId.toString())));
        return;
    }
    const QString unit = unitName(taskId);
    proxy.stopUnit(unit, ReplaceMode,
                   [completion = std::move(completion)](const QString &, const Error &error) { completion(error); });
    proxy.disableUnitFiles({unit}, false);
    removeUnitFile(taskId);
    proxy.reload();
    removeDBusPolicy(taskId);
}

TaskManager::TaskManager()
    : d(new TaskManagerPrivate(this))
{
}

TaskManager::~TaskManager()
{
    delete d;
    s_instance = nullptr;
}

TaskManager *TaskManager::instance()
{
    if (!s_instance)
        s_instance = new TaskManager();
    return s_instance;
}

void TaskManager::startTask(const QString &fullTaskId, const QVariantMap &startupInfo, const QVariantMap &hints,
                            Completion completion)
{
    d->start(ApplicationTaskId(fullTaskId), startupInfo, hints, std::move(completion));
}

void TaskManager::stopTask(const QString &fullTaskId, Completion completion)
{
    d->stop(ApplicationTaskId(fullTaskId), std::move(completion));
}

bool TaskManager::cleanupUninstalledApplication(const QString &applicationId)
{
    const QStringList keys = d->tasks.keys();
    for (const QString &key : keys) {
        if (ApplicationTaskId(key).applicationId().toString() != applicationId)
            continue;
        stopTask(key, [this, key](const Error &error) {
            if (error.isError())
                qWarning() << "Failed to stop task" << key << "-" << error;
            else if (d->tasks.remove(key) != 0)
                // systemd's news of the stop finds no record any more: the sessions learn it here.
                d->scheduleSystemTasksChanged();
        });
    }
    return true;
}

QList<TaskManager::SystemTask> TaskManager::systemTasks() const
{
    return d->tasks.values();
}

void TaskManager::callWhenReady(std::function<void()> callback)
{
    if (d->pendingReplies != 0)
        d->readyCallbacks.append(std::move(callback));
    else
        callback();
}

} // namespace Core
