/*
 * Starts applications and tasks, keeps a record of those running and removes it when they end. A
 * start passes the block check and a launcher, then is entered in the tracker and in the shared
 * process map, from which queries, termination and the OOM killer work. State changes of an
 * application lead to cgroup settings, applied after a configured delay. Ends arrive from
 * RuntimeTracker: the record is reported and deleted, and callers waiting for the application to
 * stop are called. Memory monitoring runs while the map has entries, and a low level starts
 * repeated kill rounds.
 */
#include "RuntimeController.h"

#include "CGroupController.h"
#include "Core/ApplicationRegistry.h"
#include "KillCandidate.h"
#include "Launcher.h"
#include "MemoryMonitor.h"
#include "OomController.h"
#include "ResourceConfiguration.h"
#include "ResourceUsageWatcher.h"
#include "RuntimeTracker.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <caller/QtCallerLog.h>
#include <cerrno>
#include <map>
#include <signal.h>

namespace Core {

namespace {
constexpr int DefaultKillTimeoutMs = 2000;
// States are plain numbers: 1 active, 2 inactive and 3 hidden have resource settings, a record in
// state 4 makes a new start report ApplicationTerminating, and 5 answers for an id without a
// record.
constexpr ApplicationState InactiveState = 2;
constexpr int MaxSubprocessKills = 5;
constexpr StopReason OomStopReason = 6;
const QString PendingResourceState = QStringLiteral("pendingResourceState");
const char *const ResourceStateName = "resourceStateName";

CGroupController::Settings cgroupSettings(const QMap<QString, QVariant> &values)
{
    CGroupController::Settings settings;
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        settings.insert(value.key(), value.value().toString().toUtf8());
    return settings;
}

} // namespace

class RuntimeControllerPrivate {
public:
    explicit RuntimeControllerPrivate(RuntimeController *q);
    void registerProcess(Process *process);
    void updateMemoryMonitoring();
    void loadResourceStates();
    void scheduleResourceState(Process *process, ApplicationState state);
    QString resourceStateName(ApplicationState state) const;
    void onMemoryLevelChanged(int level);
    void runOomKiller();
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

    QMap<ApplicationState, QPair<QString, int>> resourceStates;
    // The controllers are declared before the launchers, which receive pointers to them: members
    // are built in this order and destroyed in reverse.
    CGroupController cgroupController;
    OomController oomController;
    Launcher launcher;
    TaskLauncher taskLauncher;
    /// The base of every task's cgroup settings.
    CGroupController::Settings backgroundSettings;
    // Records by process id: an application's instance id or a task's id. An entry and its object
    // go together in onProcessEnded(), so a pointer from here must not be kept past that.
    QMap<QString, Process *> processes;
    // Application ids with a launch under way. An id may occur more than once, as an application
    // that isn't single-instance can have several launches open.
    QStringList launching;
    int killTimeout = DefaultKillTimeoutMs;
    bool initialized = false;
    std::vector<std::function<void()>> pendingCallbacks;
    QList<ApplicationId> blocked;
    QMap<QString, std::vector<std::function<void()>>> notRunningWaiters;
    std::map<pid_t, int> oomKillCounts;
    QTimer earlyOomTimer;
    RuntimeController *q;
};

// Runs inside the RuntimeController constructor, before q's d is set, so nothing called here may
// use q's methods that need d or ask instance() for the controller.
RuntimeControllerPrivate::RuntimeControllerPrivate(RuntimeController *q)
    : launcher(&cgroupController, &oomController)
    , taskLauncher(&cgroupController)
    , q(q)
{
    bool ok = false;
    const int timeout = qEnvironmentVariable("LAUNCHWRIGHT_KILL_TIMEOUT").toInt(&ok, 10);
    // Zero, negative or non-decimal text such as "2s" keeps the default of 2000 ms; "3500" gives
    // 3500.
    if (ok && timeout > 0)
        killTimeout = timeout;
    earlyOomTimer.setInterval(oomController.lowMemoryCheckInterval());
    QObject::connect(&earlyOomTimer, &QTimer::timeout, q, [this] { runOomKiller(); });
    QObject::connect(MemoryMonitor::instance(), &MemoryMonitor::levelChanged, q,
                     [this](int level) { onMemoryLevelChanged(level); });
    QObject::connect(RuntimeTracker::instance(), &RuntimeTracker::applicationTerminated, q,
                     [this](const QString &processId, int status) { onProcessEnded(processId, status); });
    QObject::connect(
        &cgroupController, &CGroupController::initializationDone, q, [this] { onInitialized(); }, Qt::QueuedConnection);
    loadResourceStates();
    // Called for its side effect: creating the watcher now starts its bus subscription, so that
    // notifications sent before the first window status update aren't missed.
    ResourceUsageWatcher::instance();
}

// Maps states 1 to 3 to a name and a delay, and hands the cgroup1 settings of the configured
// states to the controller under the state's name. From then on settings are chosen by name alone.
// State 4 gets no entry, which scheduleResourceState() and letClientRun() treat as nothing to
// apply.
void RuntimeControllerPrivate::loadResourceStates()
{
    const ResourceConfiguration configuration;
    const QString names[] = {QStringLiteral("active"), QStringLiteral("inactive"), QStringLiteral("hidden")};
    for (ApplicationState state = 1; state <= 3; ++state) {
        const QString &name = names[state - 1];
        resourceStates.insert(state, {name, configuration.applyDelay(name)});
    }
    const QString backend = QStringLiteral("cgroup1");
    for (const QString &name : configuration.states())
        cgroupController.setSettings(name, cgroupSettings(configuration.backendSettings(name, backend)));
    backgroundSettings = cgroupSettings(configuration.backendSettings(QStringLiteral("background"), backend));
}

QString RuntimeControllerPrivate::resourceStateName(ApplicationState state) const
{
    return resourceStates.value(state).first;
}

// Restarts one timer per process. If hidden with a delay of 5000 ms is pending and active with a
// delay of 0 arrives after 1000 ms, the timer restarts with "active" and the hidden settings
// aren't applied.
void RuntimeControllerPrivate::scheduleResourceState(Process *process, ApplicationState state)
{
    // One pending state per process: a later state must not be overtaken by an earlier, longer delay.
    auto *timer = process->findChild<QTimer *>(PendingResourceState, Qt::FindDirectChildrenOnly);
    // Stopped before the lookup, so a state without resources, such as 4, still cancels what was
    // pending.
    if (timer)
        timer->stop();
    const auto entry = resourceStates.constFind(state);
    if (entry == resourceStates.constEnd())
        return;
    // The process owns the timer, so the lambda can't outlive the process it points to. The
    // connection is made once; the name travels in a property because it changes from one use to
    // the next.
    if (!timer) {
        timer = new QTimer(process);
        timer->setObjectName(PendingResourceState);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, process, [this, process, timer] {
            applyCGroupSettings(process, timer->property(ResourceStateName).toString());
        });
    }
    timer->setProperty(ResourceStateName, entry->first);
    timer->start(entry->second);
}

void RuntimeControllerPrivate::updateMemoryMonitoring()
{
    MemoryMonitor *monitor = MemoryMonitor::instance();
    if (processes.isEmpty() && monitor->isRunning())
        monitor->stop();
    else if (!processes.isEmpty() && !monitor->isRunning())
        monitor->start();
}

// Level 3 runs a kill round at once and then one per timer interval until another level arrives.
// Leaving level 3 also clears the counts, so the next shortage begins with a full allowance of
// subprocess kills.
void RuntimeControllerPrivate::onMemoryLevelChanged(int level)
{
    if (level != 3) {
        earlyOomTimer.stop();
        oomKillCounts.clear();
        return;
    }
    qDebug() << "Low memory, activating early OOM killer";
    runOomKiller();
    earlyOomTimer.start();
}

// One round picks one victim. It asks the OOM controller for a victim pid and score for each
// process, takes the candidate that killsFirst() orders first, and kills either that subprocess or
// the whole process. A process whose score can't be read takes no part in the round.
void RuntimeControllerPrivate::runOomKiller()
{
    std::vector<KillCandidate> candidates;
    for (Process *process : qAsConst(processes)) {
        KillCandidate candidate{process, -1, 0, 0, qobject_cast<Application *>(process) != nullptr};
        if (!oomController.readProcessScore(process->pid(), &candidate.victim, &candidate.score,
                                            &candidate.adjustment)) {
            qWarning() << "Failed to read process score, excluding" << process->id();
            continue;
        }
        candidates.push_back(candidate);
    }
    if (candidates.empty()) {
        qWarning() << "No candidates for killing, early OOM aborted.";
        return;
    }
    const KillCandidate selected = *std::min_element(candidates.cbegin(), candidates.cend(), KillCandidate::killsFirst);
    Process *process = selected.process;
    // SIGKILL is already on its way; a second one would free nothing and report the kill twice.
    if (process->stopReason() == OomStopReason) {
        qDebug() << "Early OOM: waiting for the end of" << process->id();
        return;
    }
    // The count is compared before it is raised: values 0 to 4 allow five subprocess kills, and at
    // 5 the sixth selection takes the whole process. If the victim is the main process, the count
    // isn't raised.
    int &count = oomKillCounts[process->pid()];
    bool wholeProcess = selected.victim == process->pid();
    if (!wholeProcess && count++ >= MaxSubprocessKills) {
        qDebug() << "Already killed 5 subprocesses, giving up!";
        wholeProcess = true;
    }
    if (wholeProcess) {
        qDebug() << "Early OOM: killing application" << process->id();
        emit q->processSelectedByOom(process->id());
        process->setStopReason(OomStopReason);
        process->kill();
    } else {
        qDebug() << "Early OOM: killing process" << selected.victim << "of" << process->id();
        if (::kill(selected.victim, SIGKILL) != 0)
            qWarning() << "Cannot kill" << selected.victim << "- errno:" << errno;
    }
    // Reached from both branches: for an application, the stateChanged handler from
    // registerProcess() then schedules the inactive settings.
    process->setState(InactiveState);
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

// Expects a record whose id isn't in the map yet, as insert() would replace the pointer without
// deleting the old object. Tasks just pass on their state, while an application's state also
// drives its resource settings. When an application is about to terminate from state 3, the
// inactive settings are applied directly, without the configured delay.
void RuntimeControllerPrivate::registerProcess(Process *process)
{
    processes.insert(process->id(), process);
    const QString id = process->id();
    if (!qobject_cast<Application *>(process)) {
        QObject::connect(process, &Process::stateChanged, q,
                         [this, id](ApplicationState state) { emit q->taskStateChanged(id, state); });
    } else {
        QObject::connect(process, &Process::stateChanged, q, [this, id, process](ApplicationState state) {
            emit q->applicationStateChanged(id, state);
            scheduleResourceState(process, state);
        });
        // A hidden process may be held back; it must run to act on its SIGTERM.
        QObject::connect(process, &Process::aboutToTerminate, q, [this, id](ApplicationState previous) {
            if (previous == 3)
                cgroupController.applySettings(ApplicationInstanceId(id), resourceStateName(InactiveState));
        });
    }
    updateMemoryMonitoring();
}

// Second half of startApplication(), run by the launcher's callback. On success the pid goes to
// the tracker, then the record is made and announced before the caller hears of it.
void RuntimeControllerPrivate::completeLaunch(const ApplicationId &applicationId, const QList<QUrl> &uris,
                                              const InvocationContext &context, const StartApplicationCb &callback,
                                              const ApplicationInstanceId &instanceId, int pid, const Error &error)
{
    if (error.code() == Error::NoError) {
        RuntimeTracker::instance()->addProcess(pid, instanceId.toString());
        auto *application = new Application(instanceId, pid, uris, context, q);
        registerProcess(application);
        emit q->applicationStarted(application->record());
    }
    // The launch counts as open while the callback runs: if it failed, a new start of a
    // single-instance application from inside the callback is refused as
    // ApplicationAlreadyLaunching. removeOne() leaves the entries of parallel launches in place.
    callback(instanceId, error);
    launching.removeOne(applicationId.toString());
}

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

// Removes the cgroup even when no record exists. The signal goes out while the record is still in
// the map, so a directly connected slot can look it up; afterwards the object is deleted at once,
// together with its timers.
void RuntimeControllerPrivate::onProcessEnded(const QString &processId, int exitStatus)
{
    Process *process = processes.value(processId);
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
    updateMemoryMonitoring();

    const QString applicationId = ApplicationId::fromProcessId(processId).toString();
    if (q->isApplicationRunning(applicationId))
        return;
    // take() empties the list first, so a callback that waits again joins a new list instead of
    // changing the one being walked.
    const auto waiters = notRunningWaiters.take(applicationId);
    for (const auto &waiter : waiters)
        waiter();
}

void RuntimeControllerPrivate::onInitialized()
{
    // Set first, so a callback that calls callWhenInitialized() has its own callback run at once
    // rather than added to a list that is no longer read.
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
    // The reason is set before terminate(), so that it is in place whenever the end is reported; a
    // later call replaces it.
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

// Refusals call the callback before this method returns; otherwise completeLaunch() calls it. For
// a single-instance application the process id equals the application id, so one lookup finds the
// running copy. The block check comes last, so a blocked application of this kind that already
// runs still reports ApplicationAlreadyRunning or ApplicationTerminating.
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
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, context.user,
                               "Application is blocked, won't start it: %1", {text});
        callback(ApplicationInstanceId(), Error(Error::ApplicationBlocked, QString()));
        return;
    }
    // Entered before the launcher is called, as completeLaunch() removes it and could run before
    // launchApplication() returns.
    d->launching.append(text);
    d->launcher.launchApplication(applicationId, debug, hints, uris, context.startReason == 4 ? 1 : 0, context.user,
                                  [this, applicationId, uris, context,
                                   callback](const ApplicationInstanceId &instanceId, int pid, const Error &error) {
                                      d->completeLaunch(applicationId, uris, context, callback, instanceId, pid, error);
                                  });
}

// Gets its launch result directly rather than through a callback. A task that already has a record
// counts as success, without a second launch or a taskStarted signal.
Error RuntimeController::startTask(const ApplicationTaskId &taskId, const TaskStartupInfo &startupInfo,
                                   const InvocationContext &context)
{
    const QString text = taskId.toString();
    if (d->processes.contains(text))
        return Error();
    if (d->isBlocked(taskId.applicationId())) {
        Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, context.user,
                               "Application is blocked, won't start task %1", {text});
        return Error(Error::ApplicationBlocked, QString());
    }
    // The task's own values replace the background ones key by key: with a background of
    // cpu.shares=100 and a start value of 50 the task gets 50, and keys it doesn't name keep the
    // background value.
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
    Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtDebugMsg, context.user,
                           "Started task \"%1\" with PID %2", {text, QString::number(result.pid)});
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

// Carries on after a failure and returns the last error; no matching process counts as success.
Error RuntimeController::terminateAllInstances(const ApplicationId &applicationId, StopReason reason)
{
    Error result;
    const QString text = applicationId.toString();
    // keys() is a copy, so the walk stays valid if terminating one process changes the map;
    // terminate() looks each id up again.
    for (const QString &processId : d->processes.keys()) {
        if (!d->belongsTo(processId, text))
            continue;
        const Error error = d->terminate(processId, reason);
        if (error.code() != Error::NoError)
            result = error;
    }
    return result;
}

// Records stay in the map until the tracker reports the end of their process. The inactive
// settings follow the kill because a hidden process may be held back by its current ones.
void RuntimeController::killAll()
{
    for (Process *process : qAsConst(d->processes)) {
        qDebug() << "Killing process" << process->id() << "with pid" << process->pid();
        process->kill();
        d->applyCGroupSettings(process, d->resourceStateName(InactiveState));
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
    const QString applicationId = instanceId.applicationId().toString();
    // The lambda refers to a local string, so updateWindowStatus() has to call it before returning
    // and must not store it.
    application->updateWindowStatus(
        active, inactive, hidden, policy,
        [&applicationId] { return ResourceUsageWatcher::instance()->isUsingMultimedia(applicationId); },
        d->killTimeout);
    return Error();
}

ApplicationRecord RuntimeController::applicationRecord(const ApplicationId &applicationId) const
{
    // A further instance's record is found by its whole id, which toString() cuts to the application's.
    if (auto *application = qobject_cast<Application *>(d->processes.value(applicationId.text())))
        return application->record();
    return ApplicationRecord();
}

TaskRecord RuntimeController::taskRecord(const ApplicationTaskId &taskId) const
{
    if (auto *task = qobject_cast<Task *>(d->processes.value(taskId.toString())))
        return task->record();
    return TaskRecord();
}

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

// Counts processes with a record, so a launch still under way doesn't make the application
// running.
bool RuntimeController::isApplicationRunning(const QString &applicationId) const
{
    const auto keys = d->processes.keys();
    return std::any_of(keys.cbegin(), keys.cend(),
                       [this, &applicationId](const QString &id) { return d->belongsTo(id, applicationId); });
}

// Affects later starts alone: running processes and open launches go on. The list holds an id
// once, so a single allowLaunch() lifts the block however often it was set.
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

void RuntimeController::waitForNotRunning(const ApplicationId &applicationId, const std::function<void()> &callback)
{
    const QString text = applicationId.toString();
    if (isApplicationRunning(text))
        d->notRunningWaiters[text].push_back(callback);
    else
        callback();
}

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

// Gives a hidden process the inactive settings for a limited time without changing its state. A
// request without a positive configured timeout, or for a process that isn't in state 3, changes
// nothing.
void RuntimeController::letClientRun(const QString &processId, UnfreezeReason reason)
{
    const int timeout = d->oomController.unfreezeTimeout();
    if (reason != UnfreezeReason::Notification || timeout <= 0) {
        qWarning() << "Notification unfreeze timeout is invalid!";
        return;
    }
    Process *process = d->processes.value(processId);
    if (!process || process->state() != 3)
        return;
    const ApplicationInstanceId instanceId(processId);
    d->cgroupController.applySettings(instanceId, d->resourceStateName(InactiveState));
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, process, [this, process, instanceId, timer] {
        // The state at expiry decides: still 3 puts the hidden settings back, 1 gets the active
        // ones, and 4 has no entry and is left as it is.
        const auto entry = d->resourceStates.constFind(process->state());
        if (entry != d->resourceStates.constEnd())
            d->cgroupController.applySettings(instanceId, entry->first);
        // Deleted later because the timer is still emitting; if the process ends first, its timer
        // goes with it.
        timer->deleteLater();
    });
    timer->start(timeout);
}

} // namespace Core
