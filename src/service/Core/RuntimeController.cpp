/*
 * Starts, stops and keeps track of application instances and tasks. A successful launch puts a
 * Process into one table keyed by process id and hands the pid to RuntimeTracker, whose
 * termination signal leads back to onProcessEnded, where the record is reported, removed and
 * deleted. Stopping a process does not touch the table; that waits for the reported end. Launch
 * blocks and the callbacks that wait for an application to be gone are kept by application id,
 * apart from the table.
 */
#include "RuntimeController.h"

#include "CGroupController.h"
#include "Core/ApplicationRegistry.h"
#include "Launcher.h"
#include "OomController.h"
#include "RuntimeTracker.h"

#include <QDebug>
#include <QMap>
#include <QStringList>

namespace Core {

namespace {
constexpr int DefaultKillTimeoutMs = 2000;
const QString InactiveState = QStringLiteral("inactive");
} // namespace

class RuntimeControllerPrivate {
public:
    explicit RuntimeControllerPrivate(RuntimeController *q);
    void registerProcess(Process *process);
    void onProcessEnded(const QString &processId, int exitStatus);
    void onInitialized();
    void completeLaunch(const ApplicationId &applicationId, const QList<QUrl> &uris, const InvocationContext &context,
                        const StartApplicationCb &callback, const ApplicationInstanceId &instanceId, int pid,
                        const Error &error);
    Error terminate(const QString &processId, StopReason reason);
    bool belongsTo(const QString &processId, const QString &applicationId) const;
    bool isBlocked(const ApplicationId &applicationId) const;
    void removeCGroup(const QString &processId, const Process *process);
    void applyCGroupSettings(const Process *process, const QString &name);

    // Declared ahead of the launchers, which get pointers to these controllers: members are built
    // in this order and destroyed in reverse, so the pointers stay valid for the launchers'
    // lifetime.
    CGroupController cgroupController;
    OomController oomController;
    Launcher launcher;
    TaskLauncher taskLauncher;
    /// The base of every task's cgroup settings.
    CGroupController::Settings backgroundSettings;
    QMap<QString, Process *> processes;
    // Application ids whose launch has not reported back; an id stands here once per launch, so an
    // application that allows several instances can appear more than once.
    QStringList launching;
    int killTimeout = DefaultKillTimeoutMs;
    bool initialized = false;
    std::vector<std::function<void()>> pendingCallbacks;
    QList<ApplicationId> blocked;
    // Keyed by application id, not process id, since the callbacks wait for the last process of an
    // application.
    QMap<QString, std::vector<std::function<void()>>> notRunningWaiters;
    RuntimeController *q;
};

RuntimeControllerPrivate::RuntimeControllerPrivate(RuntimeController *q)
    : launcher(&cgroupController, &oomController)
    , taskLauncher(&cgroupController)
    , q(q)
{
    // A missing variable gives an empty string, for which toInt clears ok. "500" sets 500 ms,
    // while "0", "-1" and "fast" leave the default of 2000.
    bool ok = false;
    const int timeout = qEnvironmentVariable("LAUNCHWRIGHT_KILL_TIMEOUT").toInt(&ok, 10);
    if (ok && timeout > 0)
        killTimeout = timeout;
    QObject::connect(RuntimeTracker::instance(), &RuntimeTracker::applicationTerminated, q,
                     [this](const QString &processId, int status) { onProcessEnded(processId, status); });
    // Queued, so the waiting callbacks run from the event loop and not in the middle of the
    // controller's own signal.
    QObject::connect(
        &cgroupController, &CGroupController::initializationDone, q, [this] { onInitialized(); }, Qt::QueuedConnection);
}

bool RuntimeControllerPrivate::belongsTo(const QString &processId, const QString &applicationId) const
{
    return ApplicationId::fromProcessId(processId).toString() == applicationId;
}

bool RuntimeControllerPrivate::isBlocked(const ApplicationId &applicationId) const
{
    const QString text = applicationId.toString();
    return std::any_of(blocked.cbegin(), blocked.cend(),
                       [&text](const ApplicationId &id) { return id.toString() == text; });
}

// The lambdas capture a copy of the id and the signals carry that id, so receivers need no pointer
// to the Process. The connections end when onProcessEnded deletes the process.
void RuntimeControllerPrivate::registerProcess(Process *process)
{
    processes.insert(process->id(), process);
    const QString id = process->id();
    if (!qobject_cast<Application *>(process)) {
        QObject::connect(process, &Process::stateChanged, q,
                         [this, id](ApplicationState state) { emit q->taskStateChanged(id, state); });
    } else {
        QObject::connect(process, &Process::stateChanged, q,
                         [this, id](ApplicationState state) { emit q->applicationStateChanged(id, state); });
        // A hidden process may be held back; it must run to act on its SIGTERM.
        QObject::connect(process, &Process::aboutToTerminate, q, [this, id](ApplicationState previous) {
            if (previous == 3)
                cgroupController.applySettings(ApplicationInstanceId(id), InactiveState);
        });
    }
}

// Reached for failed launches too: these create no record and no signal, and the callback receives
// the error.
void RuntimeControllerPrivate::completeLaunch(const ApplicationId &applicationId, const QList<QUrl> &uris,
                                              const InvocationContext &context, const StartApplicationCb &callback,
                                              const ApplicationInstanceId &instanceId, int pid, const Error &error)
{
    if (error.code() == Error::NoError) {
        // The tracker gets the id along with the pid because its termination signal brings back
        // the id, which onProcessEnded uses to find the record.
        RuntimeTracker::instance()->addProcess(pid, instanceId.toString());
        auto *application = new Application(instanceId, pid, uris, context, q);
        registerProcess(application);
        emit q->applicationStarted(application->record());
    }
    callback(instanceId, error);
    launching.removeOne(applicationId.toString());
}

// Without a record the kind is read from the id: one with a task name is a task.
void RuntimeControllerPrivate::removeCGroup(const QString &processId, const Process *process)
{
    // A task lives in a directory of its own beside its application's instances.
    const bool task =
        process ? !qobject_cast<const Application *>(process) : !ApplicationTaskId(processId).taskName().isEmpty();
    if (task)
        cgroupController.removeTask(ApplicationTaskId(processId));
    else
        cgroupController.removeApplication(ApplicationInstanceId(processId));
}

void RuntimeControllerPrivate::applyCGroupSettings(const Process *process, const QString &name)
{
    if (qobject_cast<const Application *>(process))
        cgroupController.applySettings(ApplicationInstanceId(process->id()), name);
    else
        cgroupController.applyTaskSettings(ApplicationTaskId(process->id()), name);
}

// The order matters. Signals go out while the record is still in the table, so receivers can look
// it up; the record must be gone before isApplicationRunning is asked, or the ended process would
// count as running. With two instances, the end of the first leaves the waiters in place and the
// end of the second calls them.
void RuntimeControllerPrivate::onProcessEnded(const QString &processId, int exitStatus)
{
    Process *process = processes.value(processId);
    // Done before the null check, so the cgroup of a process without a record is removed too.
    removeCGroup(processId, process);
    if (!process) {
        qWarning() << "Internal error, missing record for app" << processId;
        return;
    }
    if (qobject_cast<Application *>(process))
        emit q->applicationTerminated(processId, process->pid(), exitStatus, process->stopReason());
    else
        emit q->taskTerminated(processId, process->pid(), exitStatus, process->stopReason());
    processes.remove(processId);
    delete process;

    const QString applicationId = ApplicationId::fromProcessId(processId).toString();
    if (q->isApplicationRunning(applicationId))
        return;
    // take empties the entry before the calls, so a waiter that registers again goes into a new
    // list.
    const auto waiters = notRunningWaiters.take(applicationId);
    for (const auto &waiter : waiters)
        waiter();
}

void RuntimeControllerPrivate::onInitialized()
{
    // Set first, so a callback that calls callWhenInitialized is served at once and not added to
    // the list. The list is moved out and then cleared because a moved-from vector has no
    // guaranteed content.
    initialized = true;
    const auto callbacks = std::move(pendingCallbacks);
    pendingCallbacks.clear();
    for (const auto &callback : callbacks)
        callback();
}

Error RuntimeControllerPrivate::terminate(const QString &processId, StopReason reason)
{
    Process *process = processes.value(processId);
    if (!process)
        return Error(Error::ApplicationNotRunning, QStringLiteral("Application not running: %1").arg(processId));
    // Stored before the process is asked to end, because onProcessEnded reads it for the
    // termination signal.
    process->setStopReason(reason);
    return process->terminate(killTimeout) ? Error() : Error(Error::Failed, QString());
}

RuntimeController *RuntimeController::instance()
{
    static RuntimeController *controller = new RuntimeController;
    return controller;
}

RuntimeController::RuntimeController()
    : d(new RuntimeControllerPrivate(this))
{
}

RuntimeController::~RuntimeController() = default;

void RuntimeController::startApplication(const ApplicationId &applicationId, const QVariantMap &hints, QList<QUrl> uris,
                                         const InvocationContext &context, const StartApplicationCb &callback)
{
    startApplication(applicationId, DebugParams(), hints, std::move(uris), context, callback);
}

// Refusals go through the callback as well. For a single-instance application the instance id
// equals the application id, which allows a direct lookup in the table; a second start gets that
// id back with an error telling whether the first is running, ending or still launching. These
// checks come before the block, so a blocked one that already runs is reported as running.
void RuntimeController::startApplication(const ApplicationId &applicationId, const DebugParams &debug,
                                         const QVariantMap &hints, QList<QUrl> uris, const InvocationContext &context,
                                         const StartApplicationCb &callback)
{
    const QString text = applicationId.toString();
    if (ApplicationRegistry::instance()->isSingleInstance(applicationId)) {
        if (Process *running = d->processes.value(text)) {
            callback(ApplicationInstanceId(text),
                     Error(running->state() == 4 ? Error::ApplicationTerminating : Error::ApplicationAlreadyRunning,
                           QString()));
            return;
        }
        if (d->launching.contains(text)) {
            callback(ApplicationInstanceId(text), Error(Error::ApplicationAlreadyLaunching, QString()));
            return;
        }
    }
    if (d->isBlocked(applicationId)) {
        qDebug() << "Application is blocked, won't start it:" << text;
        callback(ApplicationInstanceId(), Error(Error::ApplicationBlocked, QString()));
        return;
    }
    // Entered before the launcher is called, so completeLaunch finds the entry even if it is
    // called back before launchApplication returns.
    d->launching.append(text);
    d->launcher.launchApplication(applicationId, debug, hints, uris, context.startReason == 4 ? 1 : 0,
                                  [this, applicationId, uris, context,
                                   callback](const ApplicationInstanceId &instanceId, int pid, const Error &error) {
                                      d->completeLaunch(applicationId, uris, context, callback, instanceId, pid, error);
                                  });
}

// Unlike an application start, the result is known when the call returns. A task that is already
// in the table counts as success and gives no second taskStarted signal, and a failed launch
// leaves no record.
Error RuntimeController::startTask(const ApplicationTaskId &taskId, const TaskStartupInfo &startupInfo,
                                   const InvocationContext &context)
{
    const QString text = taskId.toString();
    if (d->processes.contains(text))
        return Error();
    if (d->isBlocked(taskId.applicationId())) {
        qDebug() << "Application is blocked, won't start task" << text;
        return Error(Error::ApplicationBlocked, QString());
    }
    // Starts from a copy, so one task's settings do not reach the next. With base {a: 1, b: 2} and
    // own settings {b: 3}, the task gets {a: 1, b: 3}.
    CGroupController::Settings settings = d->backgroundSettings;
    for (auto setting = startupInfo.cgroupSettings.cbegin(); setting != startupInfo.cgroupSettings.cend(); ++setting)
        settings.insert(setting.key(), setting.value());
    const TaskLaunchResult result = d->taskLauncher.launch(
        taskId, startupInfo.arguments, startupInfo.environment, startupInfo.permissions, settings, startupInfo.weight,
        startupInfo.priority, startupInfo.cpuLimit, startupInfo.createIPCSocket);
    if (result.error.code() != Error::NoError)
        return result.error;
    RuntimeTracker::instance()->addProcess(result.pid, text);
    d->registerProcess(new Task(taskId, result.pid, context, this));
    emit taskStarted(text, result.pid, context);
    qDebug() << "Started task" << text << "with PID" << result.pid;
    return Error();
}

Error RuntimeController::terminateApplication(const ApplicationInstanceId &instanceId, StopReason reason)
{
    return d->terminate(instanceId.toString(), reason);
}

Error RuntimeController::terminateTask(const ApplicationTaskId &taskId, StopReason reason)
{
    return d->terminate(taskId.toString(), reason);
}

// Goes on after a failure, so the remaining processes are still asked to end; of several errors
// the last is returned, and with no matching process the result is success. keys() is a copy, so
// the loop does not depend on the table staying unchanged.
Error RuntimeController::terminateAllInstances(const ApplicationId &applicationId, StopReason reason)
{
    Error result;
    const QString text = applicationId.toString();
    for (const QString &processId : d->processes.keys()) {
        if (!d->belongsTo(processId, text))
            continue;
        const Error error = d->terminate(processId, reason);
        if (error.code() != Error::NoError)
            result = error;
    }
    return result;
}

// Leaves the records in place, as they are removed in onProcessEnded once the tracker reports each
// end.
void RuntimeController::killAll()
{
    for (Process *process : qAsConst(d->processes)) {
        qDebug() << "Killing process" << process->id() << "with pid" << process->pid();
        process->kill();
        d->applyCGroupSettings(process, InactiveState);
    }
}

Error RuntimeController::updateWindowStatus(const ApplicationInstanceId &instanceId, int active, int inactive,
                                            int hidden)
{
    const QString text = instanceId.toString();
    Process *process = d->processes.value(text);
    if (!process)
        return Error(Error::ApplicationNotRunning, QStringLiteral("Application not running: %1").arg(text));
    auto *application = qobject_cast<Application *>(process);
    if (!application)
        return Error(Error::ApplicationNotRunning, QStringLiteral("Not an application ID: %1").arg(text));
    const int policy = ApplicationRegistry::instance()->backgroundMediaPolicy(instanceId.applicationId());
    application->updateWindowStatus(active, inactive, hidden, policy, nullptr, d->killTimeout);
    return Error();
}

// The lookup uses the bare application id as the process key, so it finds an instance whose id is
// that same text, as with single-instance applications; otherwise the record is a default one.
ApplicationRecord RuntimeController::applicationRecord(const ApplicationId &applicationId) const
{
    if (auto *application = qobject_cast<Application *>(d->processes.value(applicationId.toString())))
        return application->record();
    return ApplicationRecord();
}

TaskRecord RuntimeController::taskRecord(const ApplicationTaskId &taskId) const
{
    if (auto *task = qobject_cast<Task *>(d->processes.value(taskId.toString())))
        return task->record();
    return TaskRecord();
}

// An id without a record is reported as state 5, so callers need no separate check for a missing
// process.
ApplicationState RuntimeController::applicationState(const QString &processId) const
{
    const Process *process = d->processes.value(processId);
    return process ? process->state() : 5;
}

QVector<ApplicationRecord> RuntimeController::runningApplications() const
{
    QVector<ApplicationRecord> records;
    for (const Process *process : qAsConst(d->processes)) {
        if (auto *application = qobject_cast<const Application *>(process))
            records.append(application->record());
    }
    return records;
}

QVector<TaskRecord> RuntimeController::runningTasks() const
{
    QVector<TaskRecord> records;
    for (const Process *process : qAsConst(d->processes)) {
        if (auto *task = qobject_cast<const Task *>(process))
            records.append(task->record());
    }
    return records;
}

bool RuntimeController::isApplicationRunning(const QString &applicationId) const
{
    const auto keys = d->processes.keys();
    return std::any_of(keys.cbegin(), keys.cend(),
                       [this, &applicationId](const QString &id) { return d->belongsTo(id, applicationId); });
}

// Keeps at most one entry per application, so a single allowLaunch undoes repeated calls and can
// stop at the first match. Processes already running or launching are not affected.
void RuntimeController::preventLaunch(const ApplicationId &applicationId)
{
    if (!d->isBlocked(applicationId))
        d->blocked.append(applicationId);
}

void RuntimeController::allowLaunch(const ApplicationId &applicationId)
{
    const QString text = applicationId.toString();
    for (int i = 0; i < d->blocked.size(); ++i) {
        if (d->blocked.at(i).toString() == text) {
            d->blocked.removeAt(i);
            return;
        }
    }
}

// Calls back at once, inside this call, when no process of the application is in the table;
// otherwise onProcessEnded does so after the last one ends.
void RuntimeController::waitForNotRunning(const ApplicationId &applicationId, const std::function<void()> &callback)
{
    const QString text = applicationId.toString();
    if (isApplicationRunning(text))
        d->notRunningWaiters[text].push_back(callback);
    else
        callback();
}

// Before initialization the callbacks are kept and later run in the order they were added;
// afterwards the callback runs inside this call.
void RuntimeController::callWhenInitialized(const std::function<void()> &callback)
{
    if (d->initialized)
        callback();
    else
        d->pendingCallbacks.push_back(callback);
}

int RuntimeController::killTimeout() const
{
    return d->killTimeout;
}

} // namespace Core
