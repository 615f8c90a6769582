/*
 * Drives the runtime controller and the intent dispatcher for tests and records what happens as
 * JSON lines in an events file. Calls whose outcome is known at once return it, while later
 * outcomes arrive as events written by callbacks and signal handlers. m_pids links the two: the
 * applicationStarted handler fills it and the callback of StartApplication() reads it. Bench()
 * runs a chain of its own, in which each step starts an instance, times it, ends it and queues the
 * next step.
 */
#include "Harness.h"

#include "Core/Intents.h"
#include "Core/MemoryMonitor.h"
#include "Core/ResourceUsageWatcher.h"
#include "Core/RuntimeController.h"
#include "Core/RuntimeTracker.h"
#include "DBus/Types.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdint>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

using namespace Core;

namespace {

/// A wait of the dispatcher, shortened by the environment so that tests need not sit through it.
int waitMs(const char *variable, int fallback)
{
    // A variable that is unset or not a whole number leaves the fallback: "200" gives 200, "2s"
    // the fallback. A set "0" counts as a number and gives 0.
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    return ok ? value : fallback;
}

Intents::Waits intentWaits()
{
    // The fallbacks are the struct's own defaults, so without the variables the dispatcher waits
    // as long as it does elsewhere.
    Intents::Waits waits;
    waits.readyMs = waitMs("LW_INTENT_READY_MS", waits.readyMs);
    waits.launchMs = waitMs("LW_INTENT_LAUNCH_MS", waits.launchMs);
    waits.terminationMs = waitMs("LW_INTENT_TERMINATION_MS", waits.terminationMs);
    return waits;
}

std::int64_t monotonicNanoseconds()
{
    // Widened before the multiplication, so a narrower time_t cannot overflow: 5 s and 250 ns give
    // 5000000250.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

Harness::Harness(const QString &eventsPath, QObject *parent)
    : QObject(parent)
    , m_events(eventsPath)
    , m_intents(new Intents(intentWaits(), this))
{
    // The intent calls take JSON objects as the front's do.
    DBus::registerTypes();
    // Intents are handled through the D-Bus invoker from the start, until a test takes it out.
    SetHandlerInvoker(true);
    // Appending keeps the events that an earlier harness wrote to the same file.
    m_events.open(QIODevice::WriteOnly | QIODevice::Append);
    RuntimeController *controller = RuntimeController::instance();
    controller->callWhenInitialized([this] { event({{"event", "initialized"}}); });
    connect(controller, &RuntimeController::applicationStarted, this, [this](const ApplicationRecord &record) {
        // The start callback gets an instance id but no pid, so the pid is kept here for it. The
        // entry is not dropped when the instance ends, so a callback that comes after a quick end
        // still finds it.
        m_pids.insert(record.id, record.pid);
        event({{"event", "applicationStarted"}, {"id", record.id}, {"pid", record.pid}, {"state", record.state}});
    });
    connect(
        controller, &RuntimeController::applicationTerminated, this,
        [this](const QString &id, pid_t pid, int status, StopReason reason) {
            event(
                {{"event", "applicationTerminated"}, {"id", id}, {"pid", pid}, {"status", status}, {"reason", reason}});
        });
    connect(controller, &RuntimeController::applicationStateChanged, this,
            [this](const QString &id, ApplicationState state) {
                event({{"event", "applicationStateChanged"}, {"id", id}, {"state", state}});
            });
    connect(controller, &RuntimeController::taskStarted, this,
            [this](const QString &id, pid_t pid, const InvocationContext &context) {
                event({{"event", "taskStarted"}, {"id", id}, {"pid", pid}, {"startReason", context.startReason}});
            });
    connect(controller, &RuntimeController::taskTerminated, this,
            [this](const QString &id, pid_t pid, int status, StopReason reason) {
                event({{"event", "taskTerminated"}, {"id", id}, {"pid", pid}, {"status", status}, {"reason", reason}});
            });
    connect(controller, &RuntimeController::processSelectedByOom, this, [this](const QString &id) {
        event({{"event", "processSelectedByOom"}, {"id", id}});
    });
    connect(controller, &RuntimeController::taskStateChanged, this, [this](const QString &id, ApplicationState state) {
        event({{"event", "taskStateChanged"}, {"id", id}, {"state", state}});
    });
}

void Harness::event(const QVariantMap &values)
{
    // Compact JSON escapes newlines inside strings, so one event is exactly one line. Keys come
    // out sorted, whatever their order in the call: {"app":"x","event":"notRunning"}.
    m_events.write(QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Compact) + '\n');
    // Flushed at once, so that a test following the file sees the event without waiting for the
    // buffer to fill.
    m_events.flush();
}

void Harness::StartApplication(const QString &applicationId, int startReason)
{
    InvocationContext context;
    context.startReason = startReason;
    // The outcome comes as a "started" event. The id is captured by value because the caller's
    // reference may be gone when the callback runs.
    RuntimeController::instance()->startApplication(
        ApplicationId(applicationId), QVariantMap(), {}, context,
        [this, applicationId](const ApplicationInstanceId &instanceId, const Error &error) {
            // The pid is -1 for a failed start, and also when no applicationStarted signal has
            // named this instance yet.
            event({{"event", "started"},
                   {"app", applicationId},
                   {"id", instanceId.toString()},
                   {"pid", error.code() == 0 ? m_pids.value(instanceId.toString(), -1) : -1},
                   {"code", error.code()},
                   {"message", error.message()}});
        });
}

int Harness::Terminate(const QString &instanceId, int stopReason)
{
    // Here and in the calls below, code 0 means success and the error's message is not passed on.
    return RuntimeController::instance()->terminateApplication(ApplicationInstanceId(instanceId), stopReason).code();
}

int Harness::TerminateAll(const QString &applicationId, int stopReason)
{
    return RuntimeController::instance()->terminateAllInstances(ApplicationId(applicationId), stopReason).code();
}

int Harness::UpdateWindowStatus(const QString &instanceId, int active, int inactive, int hidden)
{
    return RuntimeController::instance()
        ->updateWindowStatus(ApplicationInstanceId(instanceId), active, inactive, hidden)
        .code();
}

void Harness::PreventLaunch(const QString &applicationId)
{
    RuntimeController::instance()->preventLaunch(ApplicationId(applicationId));
}

void Harness::AllowLaunch(const QString &applicationId)
{
    RuntimeController::instance()->allowLaunch(ApplicationId(applicationId));
}

void Harness::WaitForNotRunning(const QString &applicationId)
{
    // Returns without waiting; the "notRunning" event tells when the application is gone.
    RuntimeController::instance()->waitForNotRunning(ApplicationId(applicationId), [this, applicationId] {
        event({{"event", "notRunning"}, {"app", applicationId}});
    });
}

int Harness::State(const QString &processId)
{
    return RuntimeController::instance()->applicationState(processId);
}

QString Harness::ProcessIdForPid(int pid)
{
    // The tracker answers with a pair, of which the second part is the process id string that
    // State() and LetClientRun() take.
    return RuntimeTracker::instance()->processIdForPid(pid).second;
}

int Harness::StartTask(const QString &taskId, const QStringList &arguments, bool createIPCSocket)
{
    TaskStartupInfo info;
    info.arguments = arguments;
    info.createIPCSocket = createIPCSocket;
    InvocationContext context;
    // Tasks started here carry the fixed reason 2, whereas StartApplication() takes the reason
    // from its caller.
    context.startReason = 2;
    // Unlike an application start, this one answers at once. The code is returned, and a failure
    // also writes "taskFailed", since an int cannot carry the message.
    const Error error = RuntimeController::instance()->startTask(ApplicationTaskId(taskId), info, context);
    if (error.code() != 0)
        event({{"event", "taskFailed"}, {"id", taskId}, {"code", error.code()}, {"message", error.message()}});
    return error.code();
}

int Harness::TerminateTask(const QString &taskId, int stopReason)
{
    return RuntimeController::instance()->terminateTask(ApplicationTaskId(taskId), stopReason).code();
}

void Harness::LetClientRun(const QString &processId, int reason)
{
    // The number is cast without a range check, so callers must pass a value of the enumeration.
    RuntimeController::instance()->letClientRun(processId, UnfreezeReason(reason));
}

bool Harness::IsUsingMultimedia(const QString &applicationId)
{
    return ResourceUsageWatcher::instance()->isUsingMultimedia(applicationId);
}

bool Harness::MemoryMonitorRunning()
{
    return MemoryMonitor::instance()->isRunning();
}

// One measurement at a time: m_benchPipe is shared by the steps, so a second call must wait for
// the "bench" event of the first. The pipe must exist already, as the open does not create it.
void Harness::Bench(const QString &applicationId, int runs, const QString &startedPipe)
{
    // Read and written at once: the open never waits for a writer, and reads wait for a start.
    m_benchPipe = ::open(QFile::encodeName(startedPipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Holding the write end as well means that the pipe never reports an end of file between two
    // runs, which would wake the notifier without data.
    if (m_benchPipe < 0) {
        benchEnd({{"event", "bench"}, {"message", "cannot open " + startedPipe}});
        return;
    }
    // With zero runs this goes straight to a "bench" event with an empty list.
    benchStep(applicationId, runs, {});
}

void Harness::benchEnd(const QVariantMap &values)
{
    ::close(m_benchPipe);
    // Results and failures both leave through here, so the pipe is closed before the event tells a
    // test that it may go on.
    m_benchPipe = -1;
    event(values);
}

void Harness::benchStep(const QString &applicationId, int remaining, QVariantList micros)
{
    // Counts down: with 3 runs the steps see 3, 2, 1 and 0, and the last one reports three times.
    // The list travels by value from step to step, so nothing is left over for a later bench.
    if (remaining <= 0) {
        benchEnd({{"event", "bench"}, {"micros", micros}});
        return;
    }
    // Taken right before the start and compared with a time that the program itself reports, so
    // both must come from the monotonic clock.
    const std::int64_t start = monotonicNanoseconds();
    RuntimeController::instance()->startApplication(
        ApplicationId(applicationId), QVariantMap(), {}, InvocationContext(),
        [=, this](const ApplicationInstanceId &instanceId, const Error &error) mutable {
            // A failed start ends the whole bench; times gathered so far are not reported.
            if (error.code() != 0) {
                benchEnd({{"event", "bench"}, {"code", error.code()}, {"message", error.message()}});
                return;
            }
            // The start is timed up to the program's own first step, as fork and execve are: the
            // callback comes before the child has even called execve.
            auto *started = new QSocketNotifier(m_benchPipe, QSocketNotifier::Read, this);
            connect(started, &QSocketNotifier::activated, this, [=, this]() mutable {
                // The program writes its start time as eight raw bytes. With a non-blocking pipe a
                // wakeup without a full value returns here, and the notifier stays armed for the
                // next one.
                std::int64_t programStart = 0;
                if (::read(m_benchPipe, &programStart, sizeof programStart) != sizeof programStart)
                    return;
                // Each run has its own notifier, and an old one left armed would take the next
                // run's time. It is deleted later because this code runs inside its signal.
                started->deleteLater();
                started->setEnabled(false);
                // Nanoseconds become whole microseconds, rounded down: a difference of 2500999
                // gives 2500.
                micros.append(qint64((programStart - start) / 1000));
                // The next start once this instance has been reaped, as fork and execve are timed
                // against a reaped child: an end overlapping the next start would be timed with it.
                auto *controller = RuntimeController::instance();
                // The handler has to disconnect itself, but its connection is known only after
                // connect() returns. The shared pointer lets it see the value assigned afterwards;
                // a plain copy would stay empty.
                auto ended = std::make_shared<QMetaObject::Connection>();
                *ended = connect(
                    controller, &RuntimeController::applicationTerminated, this, [=, this](const QString &processId) {
                        // The signal reports any instance that ends, so others are passed over.
                        if (processId != instanceId.toString())
                            return;
                        disconnect(*ended);
                        // Queued, so the next start runs from the event loop after the other
                        // receivers of this signal have finished, and the steps do not nest deeper
                        // with each run.
                        QMetaObject::invokeMethod(
                            this, [=, this] { benchStep(applicationId, remaining - 1, micros); }, Qt::QueuedConnection);
                    });
                // Asked for only after the handler is connected, so an end that is signalled at
                // once is not missed.
                controller->terminateApplication(instanceId, 0);
            });
        });
}

void Harness::InvokeIntent(const QString &tag, const QString &intent, const QVariantMap &hints, const QJsonObject &data,
                           bool privileged, const QString &processId)
{
    // The caller's identity is made up from the arguments, so a test can pose as a privileged or
    // an ordinary client.
    ClientInfo client;
    client.privileged = privileged;
    client.processId = processId;
    // Answers may come in another order than the calls; the tag, repeated in the event, tells
    // which call each belongs to.
    m_intents->invokeIntent(intent, hints, data, client, [this, tag](const QJsonObject &result, const Error &error) {
        event({{"event", "intent"},
               {"tag", tag},
               {"result", result.toVariantMap()},
               {"code", error.code()},
               {"message", error.message()}});
    });
}

void Harness::SetHandlerInvoker(bool installed)
{
    // An empty invoker takes the handler call out. The variable is read again on each
    // installation, unlike the waits of intentWaits(), which are read once in the constructor.
    m_intents->setHandlerInvoker(installed ? dbusHandlerInvoker(waitMs("LW_INTENT_HANDLER_MS", 86400))
                                           : HandlerInvoker());
}
