/*
 * Keeps the registered background tasks, launches each when its conditions hold and limits how
 * long it runs. `startTask` checks the caller and hands over to `addTask`, which turns declaration
 * and hints into an entry; `watchConditions` then launches it now or on a later change.
 * RuntimeController runs the process, and its `taskTerminated` signal leads back to
 * `onTaskTerminated`, which drops workers and leaves other tasks registered for their next run.
 * Tasks with autostart are also written to the user settings and go through `addTask` again at the
 * next initialization.
 */
#include "TaskManager.h"

#include "CGroupHint.h"
#include "ConditionBuilder.h"
#include "ConditionWatcher.h"
#include "Core/ApplicationRegistry.h"
#include "KeepaliveSwitch.h"
#include "NotificationManager.h"
#include "RuntimeController.h"
#include "TaskConfig.h"
#include "TaskLauncher.h"
#include "TimerInterval.h"
#include "UserSettings.h"

#include <QDebug>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <caller/QtCallerLog.h>
#include <memory>

namespace Core {
namespace {

const QString autostartKey = QStringLiteral("Autostart");
// Stands between the application id and the task name in a full task id; `taskLimitReached` counts
// by it.
const QString taskInfix = QStringLiteral(".task_");
// Both defaults are in seconds: one minute for an ordinary task, 15 minutes for a worker.
constexpr int defaultRunningTime = 60;
constexpr int defaultWorkerMaxTime = 900;

// In seconds; a fraction lets a test wait a fraction of a second for a worker to end.
int workerMaxTimeMsFromEnvironment()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable("LAUNCHWRIGHT_WORKER_MAX_TIME").toDouble(&ok);
    // Written as a negated comparison so that NaN fails it too. Values under a millisecond also
    // take the default, as they would be cut to a time-out of 0.
    if (!ok || !(seconds >= 0.001))
        return timerIntervalMs(defaultWorkerMaxTime);
    // 0.25 gives 250 ms. A product that does not fit an int, infinity included, is capped at the
    // largest int, about 24.8 days, because converting it would be undefined.
    return seconds * 1000 < std::numeric_limits<int>::max() ? int(seconds * 1000) : std::numeric_limits<int>::max();
}

// Hints that change what a task may do beyond its declaration; only privileged callers may give them.
const QStringList privilegedHints{QStringLiteral("Permissions"), QStringLiteral("CGroups"), QStringLiteral("Weight")};

} // namespace

class TaskManagerPrivate {
public:
    // One registered task, running or waiting for its conditions. It is shared so that a handler
    // can hold it while a nested call takes it out of `tasks`; timer, conditions and keepalive
    // switch are destroyed with it.
    struct TaskEntry {
        TaskStartupInfo startupInfo;
        InvocationContext context;
        QTimer runningTimer;
        bool isWorker = false;
        bool keepAwake = false;
        ConditionWatcher conditions;
        KeepaliveSwitch keepalive;
        // The highest progress that has extended the running time so far.
        float lastProgress = 0;
    };

    explicit TaskManagerPrivate(TaskManager *manager)
        : q(manager)
    {
    }

    Error addTask(const ApplicationTaskId &id, const QStringList &params, const QStringList &environment,
                  const QVariantMap &hints, const ApplicationRegistry::TaskInfo &task, const InvocationContext &context,
                  const QVariantMap &conditionData);
    Error launchTask(const ApplicationTaskId &id);
    Error watchConditions(const ApplicationTaskId &id);
    /// `user`: of the caller whose call removes it, for the line about a task that is gone.
    void removeTask(const ApplicationTaskId &id, std::optional<uid_t> user);
    void runningTimeExhausted(const QString &id);
    void onTaskTerminated(const QString &id);
    void onNotificationProgressUpdated(float progress, const ClientInfo &client);
    void startAutostartTasks();
    void storeAutostartedTask(const ApplicationTaskId &id, const QStringList &params, const QStringList &environment,
                              const QVariantMap &hints, const QVariantMap &conditionData);
    bool taskLimitReached(const ApplicationTaskId &id) const;
    static int autostartMode(const QVariantMap &hints);

    TaskManager *q;
    // Declared in this order so that destruction ends the limit, then writes the settings, then drops
    // the tasks.
    QHash<QString, std::shared_ptr<TaskEntry>> tasks;
    UserSettings settings;
    TaskConfig config;
    int workerMaxTimeMs = workerMaxTimeMsFromEnvironment();
};

// Checks the limit and the hints, fills a new entry, and only then replaces an entry of the same
// id, so a refused request leaves the earlier registration as it was. The returned error is either
// such a refusal or the result of a launch made right away.
Error TaskManagerPrivate::addTask(const ApplicationTaskId &id, const QStringList &params,
                                  const QStringList &environment, const QVariantMap &hints,
                                  const ApplicationRegistry::TaskInfo &task, const InvocationContext &context,
                                  const QVariantMap &conditionData)
{
    const QString applicationId = id.applicationId().toString();
    if (taskLimitReached(id))
        return Error(Error::TaskLimitReached,
                     QStringLiteral("Maximum number of tasks reached for %1").arg(applicationId));

    // -1 marks a hint that was not given.
    const int runningTimeHint = hints.value(QStringLiteral("RunningTime"), -1).toInt();
    const int cpuLimitHint = hints.value(QStringLiteral("CPULimit"), -1).toInt();
    CGroupController::Settings cgroupSettings = cgroupSettingsFromHint(hints.value(QStringLiteral("CGroups")));
    for (auto setting = cgroupSettings.begin(); setting != cgroupSettings.end(); ++setting) {
        // A setting name is a file name in the task's cgroup folder.
        if (setting.key().contains(QLatin1Char('/')))
            return Error(Error::InvalidArgs, QStringLiteral("Invalid cgroup setting name: %1").arg(setting.key()));
    }
    // A "Permissions" hint replaces the declared permissions altogether, "BaseTask" included; it
    // is not merged with them.
    const QStringList permissions = hints.contains(QStringLiteral("Permissions"))
                                        ? hints.value(QStringLiteral("Permissions")).toStringList()
                                        : task.permissions + QStringList{QStringLiteral("BaseTask")};

    int defaultTimeMs = timerIntervalMs(defaultRunningTime);
    bool keepAwake = false;
    const bool isWorker = task.type == QLatin1String("worker");
    // A worker gets the long default, and its hint has no upper bound here: 1800 gives half an
    // hour. A periodic or scheduled task may shorten its 60 seconds but not exceed them, so 90 is
    // refused. Other types default to 60 seconds, take a longer hint, and are not kept awake.
    if (isWorker) {
        defaultTimeMs = workerMaxTimeMs;
        keepAwake = true;
    } else if (task.type == QLatin1String("periodic") || task.type == QLatin1String("scheduled")) {
        if (runningTimeHint > defaultRunningTime)
            return Error(Error::InvalidArgs, QStringLiteral("RunningTime cannot be more than 60 seconds"));
        keepAwake = true;
    }
    // A hint of 0 or below counts as not given.
    const int runningTimeMs = runningTimeHint > 0 ? timerIntervalMs(runningTimeHint) : defaultTimeMs;

    const QStringList conditions = task.conditions + hints.value(QStringLiteral("Conditions")).toStringList();
    for (const QString &condition : conditions) {
        // The name is the part before the first colon, so "idle" matches with or without a
        // parameter. The low share replaces one from the "CGroups" hint; against the kernel's
        // default of 1024, 64 is a sixteenth of the weight when the CPU is contended.
        if (condition.section(QLatin1Char(':'), 0, 0) == QLatin1String("idle"))
            cgroupSettings.insert(QStringLiteral("cpu.shares"), QByteArrayLiteral("64"));
    }

    auto entry = std::make_shared<TaskEntry>();
    // The declared command is cut at each space and quotes mean nothing to it. The caller's
    // parameters are appended whole, so one with spaces in it stays a single argument.
    entry->startupInfo.arguments = task.exec.split(QLatin1Char(' ')) + params;
    entry->startupInfo.environment = environment;
    entry->startupInfo.permissions = permissions;
    entry->startupInfo.cgroupSettings = cgroupSettings;
    entry->startupInfo.weight = hints.value(QStringLiteral("Weight"), 0).toInt();
    entry->startupInfo.priority = hints.value(QStringLiteral("Priority"), 0).toInt();
    // Without a CPU limit of its own the task gets its running time as the limit: "RunningTime" 30
    // alone gives 30 seconds of CPU time. With neither hint the value is -1, which means no limit.
    entry->startupInfo.cpuLimit = cpuLimitHint > 0 ? cpuLimitHint : runningTimeHint;
    entry->startupInfo.createIPCSocket = hints.value(QStringLiteral("CreateIPCSocket"), false).toBool();
    entry->context = context;
    entry->runningTimer.setSingleShot(true);
    // Qt keeps a coarse timer of 20 s or more to whole seconds, as every default running time is;
    // a shorter one ends within 5 %.
    entry->runningTimer.setTimerType(Qt::CoarseTimer);
    entry->runningTimer.setInterval(runningTimeMs);
    const QString fullId = id.toString();
    // Captures the id, not the entry: an entry held by its own timer's connection would never be
    // freed.
    QObject::connect(&entry->runningTimer, &QTimer::timeout, q, [this, fullId] { runningTimeExhausted(fullId); });
    entry->isWorker = isWorker;
    entry->keepAwake = keepAwake;

    // Empty for a task started by a caller; an autostarted one gets back the data stored for it.
    entry->conditions.setConditionData(conditionData);
    const Error error = ConditionBuilder::build(&entry->conditions, task, hints, context.user);
    if (error.isError())
        return error;

    if (tasks.contains(fullId)) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, context.user,
                               "Removing previous task \"%1\"", {fullId});
        // This also erases the stored autostart data of the id, so it has to come before the new
        // data is stored below.
        removeTask(id, context.user);
    }
    tasks.insert(fullId, entry);
    // A start made now answers the caller with its result; a later one only logs.
    const Error launchError = watchConditions(id);

    // Stored after the possible launch, so condition data changed by that launch is included. The
    // local `entry` keeps the watcher alive even if the task has already left `tasks`.
    if (autostartMode(hints) == 1) {
        storeAutostartedTask(id, params, environment, hints, entry->conditions.conditionData());
        // The raw pointer is valid for as long as the connection, which ends with the watcher.
        // Capturing the shared entry instead would make it keep itself alive.
        ConditionWatcher *watcher = &entry->conditions;
        QObject::connect(watcher, &ConditionWatcher::conditionDataChanged, q,
                         [this, id, params, environment, hints, watcher] {
                             storeAutostartedTask(id, params, environment, hints, watcher->conditionData());
                         });
    }
    return launchError;
}

// Reached from `watchConditions`, at once or on a later change. The keepalive and the running time
// begin only after a successful start, so a failed one leaves neither behind.
Error TaskManagerPrivate::launchTask(const ApplicationTaskId &id)
{
    // A copy keeps the entry alive should the start end in its removal.
    const std::shared_ptr<TaskEntry> entry = tasks.value(id.toString());
    if (!entry)
        return Error(Error::TaskNotFound, QStringLiteral("No such task: %1").arg(id.toString()));
    const Error error = RuntimeController::instance()->startTask(id, entry->startupInfo, entry->context);
    if (error.isError()) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, entry->context.user,
                               "Could not start task %1: %2", {id.toString(), error.message()});
        return error;
    }
    if (entry->keepAwake)
        entry->keepalive.enable();
    // A periodic or similar task stays registered, so its conditions are told that this run has
    // happened. A worker is dropped when it ends and has no next run.
    if (!entry->isWorker)
        entry->conditions.taskWasTriggered();
    entry->runningTimer.start();
    return Error();
}

// Call it once for each entry, after the insertion into `tasks`: a second call would connect twice
// and launch twice.
Error TaskManagerPrivate::watchConditions(const ApplicationTaskId &id)
{
    const std::shared_ptr<TaskEntry> entry = tasks.value(id.toString());
    QObject::connect(&entry->conditions, &ConditionWatcher::allSatisfiedChanged, q, [this, id](bool allSatisfied) {
        if (allSatisfied)
            launchTask(id);
    });
    // The signal reports changes only, so conditions that already hold have to be looked at here.
    return entry->conditions.allSatisfied() ? launchTask(id) : Error();
}

// Drops the registration and the stored autostart data, but does not stop a running process;
// `stopTask` does that first.
void TaskManagerPrivate::removeTask(const ApplicationTaskId &id, std::optional<uid_t> user)
{
    const QString fullId = id.toString();
    const std::shared_ptr<TaskEntry> entry = tasks.value(fullId);
    if (!entry) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user, "Task already removed: \"%1\"",
                               {fullId});
        return;
    }
    entry->conditions.taskWasRemoved();
    tasks.remove(fullId);
    settings.removeAutostartedTask(fullId);
}

void TaskManagerPrivate::runningTimeExhausted(const QString &id)
{
    qDebug() << "Running time exhausted for task" << id;
    // The timer whose time-out is being handled belongs to the entry. If the termination is
    // reported before `terminateTask` returns, `onTaskTerminated` may drop a worker's entry, and
    // this copy keeps the timer from being destroyed inside its own signal.
    const std::shared_ptr<TaskEntry> keep = tasks.value(id);
    const Error error = RuntimeController::instance()->terminateTask(ApplicationTaskId(id), 0);
    if (error.isError())
        qWarning() << "Error stopping task:" << error;
}

void TaskManagerPrivate::onTaskTerminated(const QString &id)
{
    const std::shared_ptr<TaskEntry> entry = tasks.value(id);
    if (!entry) {
        qWarning() << "Termination of unknown task" << id;
        return;
    }
    if (entry->keepAwake)
        entry->keepalive.disable();
    // A worker runs once, so its end is also the end of its registration and frees a place under
    // the task limit. Other tasks keep their entry and wait for their conditions.
    if (entry->isWorker)
        tasks.remove(id);
}

// Lets a worker run on for as long as it makes progress: a report above the last one restarts the
// full running time. After 0.2, a report of 0.3 does so, while another 0.2 does not, and neither
// does 1.0, as finished work needs no more time.
void TaskManagerPrivate::onNotificationProgressUpdated(float progress, const ClientInfo &client)
{
    const ApplicationTaskId id(client.processId);
    if (!id.isValid())
        return;
    const std::shared_ptr<TaskEntry> entry = tasks.value(id.toString());
    if (!entry || !entry->isWorker || progress <= entry->lastProgress || progress >= 1.0f)
        return;
    entry->runningTimer.start();
    entry->lastProgress = progress;
}

void TaskManagerPrivate::startAutostartTasks()
{
    // A copy, so removing a stored task inside the loop does not disturb the iteration.
    const QMap<QString, UserSettings::AutostartedTask> remembered = settings.autostartedTasks();
    for (auto item = remembered.begin(); item != remembered.end(); ++item) {
        const ApplicationTaskId id(item.key());
        const ApplicationRegistry::TaskInfo &task = ApplicationRegistry::instance()->taskInfo(id);
        // The application or its task declaration may be gone since the task was stored; its
        // record is then deleted.
        if (!task.id.isValid()) {
            qDebug() << "Removing missing autostarted task" << item.key();
            settings.removeAutostartedTask(item.key());
            continue;
        }
        qDebug() << "Starting autostarted task" << item.key();
        // The hints go in as stored: `startTask` had already taken out what its caller was not
        // allowed to give. A failure is logged and the loop goes on with the next task.
        const Error error = addTask(id, item->params, item->environment, item->hints, task,
                                    InvocationContext{2, {}, 0, std::nullopt}, item->conditionData);
        if (error.isError())
            qWarning() << "Error starting task" << item.key() << ":" << error;
    }
}

void TaskManagerPrivate::storeAutostartedTask(const ApplicationTaskId &id, const QStringList &params,
                                              const QStringList &environment, const QVariantMap &hints,
                                              const QVariantMap &conditionData)
{
    QVariantMap stored = hints;
    // Without the key, `autostartMode` gives 0 when these hints come back through `addTask`.
    stored.remove(autostartKey);
    settings.setAutostartedTask(id.toString(), {params, environment, stored, conditionData});
}

// Counts registered tasks, whether running or waiting. With a limit of 5, four registered tasks
// let a fifth in and five refuse the next; a limit of 0 refuses them all.
bool TaskManagerPrivate::taskLimitReached(const ApplicationTaskId &id) const
{
    const int limit = config.maxTasksPerApp();
    if (limit < 0)
        return false;
    // The infix closes the application id, so an application whose id merely begins with this one
    // is not counted.
    const QString prefix = id.applicationId().toString() + taskInfix;
    int count = 0;
    for (auto key = tasks.keyBegin(); key != tasks.keyEnd(); ++key) {
        if (key->startsWith(prefix))
            ++count;
    }
    return count >= limit;
}

// True and 1 give 1, and 2 stays 2; false, a missing key or another number such as 7 gives 0.
// Storing happens for 1.
int TaskManagerPrivate::autostartMode(const QVariantMap &hints)
{
    const QVariant value = hints.value(autostartKey);
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    const int mode = value.toInt();
    return mode == 1 || mode == 2 ? mode : 0;
}

TaskManager *TaskManager::instance()
{
    static auto *manager = new TaskManager;
    return manager;
}

TaskManager::TaskManager(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<TaskManagerPrivate>(this))
{
    connect(RuntimeController::instance(), &RuntimeController::taskTerminated, this,
            [this](const QString &id) { d->onTaskTerminated(id); });
    connect(NotificationManager::instance(), &NotificationManager::notificationProgressUpdated, this,
            [this](float progress, const ClientInfo &client) { d->onNotificationProgressUpdated(progress, client); });
}

TaskManager::~TaskManager() = default;

// Stored tasks wait until RuntimeController is ready to start them. The callback may come after
// this object is gone, hence the guarded pointer.
void TaskManager::initialize()
{
    QPointer<TaskManager> self(this);
    RuntimeController::instance()->callWhenInitialized([self] {
        if (self)
            self->d->startAutostartTasks();
    });
}

namespace {

// An unprivileged caller acts only on its own application's tasks.
Error checkCaller(const ApplicationTaskId &id, const ClientInfo &client, const char *refusal)
{
    // The caller's application comes from its process id, and both sides are compared as text.
    if (client.privileged || id.applicationId().toString() == ApplicationId::fromProcessId(client.processId).toString())
        return Error();
    return Error(Error::AccessDenied, QString::fromLatin1(refusal));
}

} // namespace

// Only tasks declared in the registry can be started; the parameters are added to the declared
// command and cannot replace its program.
Error TaskManager::startTask(const ApplicationTaskId &id, const QStringList &params, const QStringList &environment,
                             const QVariantMap &hints, const ClientInfo &client)
{
    const Error refusal = checkCaller(id, client, "Cannot start another app's tasks");
    if (refusal.isError())
        return refusal;
    const ApplicationRegistry::TaskInfo &task = ApplicationRegistry::instance()->taskInfo(id);
    if (!task.id.isValid())
        return Error(Error::TaskNotFound, QStringLiteral("No such task: %1").arg(id.toString()));
    QVariantMap allowedHints = hints;
    // Privileged hints from an ordinary caller are dropped silently, and the task starts with its
    // declared permissions and default weight.
    if (!client.privileged) {
        for (const QString &key : privilegedHints)
            allowedHints.remove(key);
    }
    const InvocationContext context{0, ApplicationId::fromProcessId(client.processId), 0, client.user};
    return d->addTask(id, params, environment, allowedHints, task, context, {});
}

// Stops the process, and with `mustDisable` also ends the registration. Without it, a periodic
// task stays registered and is launched again when its conditions next hold.
Error TaskManager::stopTask(const ApplicationTaskId &id, bool mustDisable, const ClientInfo &client)
{
    const Error refusal = checkCaller(id, client, "Cannot stop another app's tasks");
    if (refusal.isError())
        return refusal;
    const Error error = RuntimeController::instance()->terminateTask(id, 0);
    // A task that waits between two runs has no process; that is no failure, since it must still
    // be possible to disable it.
    if (error.isError() && error.code() != Error::ApplicationNotRunning)
        return error;
    if (mustDisable)
        d->removeTask(id, client.user);
    return Error();
}

} // namespace Core
