/*
 * Maps pids to the ids they were registered under and turns the exits of children into
 * `applicationTerminated`. A worker on a second thread reports exits through a queued connection,
 * so the tables, which carry no lock, must be used from the tracker's own thread. A launch calls
 * `expectProcess` right after the spawn, then `addProcess` if it succeeds or `forgetProcess` if it
 * is given up; an exit that arrives in between waits in `earlyExits`.
 */
#include "Core/RuntimeTracker.h"

#include "Core/RootFs.h"
#include "Core/TrackerWorker.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QThread>
#include <unistd.h>

namespace Core {

class RuntimeTrackerPrivate {
public:
    explicit RuntimeTrackerPrivate(RuntimeTracker *q);
    void onProcessExited(pid_t pid, int status);
    void report(pid_t pid, int status);
    static pid_t parentPid(pid_t pid);

    QHash<pid_t, QString> pids;
    QThread thread;
    TrackerWorker *worker = new TrackerWorker;
    RuntimeTracker *q;
    // Spawned children not registered yet, and the exits of those that ended before their registration.
    QSet<pid_t> expected;
    QHash<pid_t, int> earlyExits;
    QList<pid_t> earlyExitOrder;
};

RuntimeTrackerPrivate::RuntimeTrackerPrivate(RuntimeTracker *q)
    : q(q)
{
    qRegisterMetaType<pid_t>("pid_t");
    worker->moveToThread(&thread);
    QObject::connect(
        worker, &TrackerWorker::processExited, q, [this](pid_t pid, int status) { onProcessExited(pid, status); },
        Qt::QueuedConnection);
    thread.start(QThread::InheritPriority);
}

// A registered pid is reported at once, an expected one is set aside for `addProcess`, and the
// rest are just logged.
void RuntimeTrackerPrivate::onProcessExited(pid_t pid, int status)
{
    qDebug() << "onProcessExited" << pid << status;
    if (pids.contains(pid)) {
        report(pid, status);
        return;
    }
    if (expected.remove(pid)) {
        earlyExits.insert(pid, status);
        earlyExitOrder.append(pid);
        // Past the limit the oldest exit is dropped: the 257th pushes out the first.
        if (earlyExitOrder.size() > RuntimeTracker::MaxEarlyExits)
            earlyExits.remove(earlyExitOrder.takeFirst());
        return;
    }
    qWarning() << "Internal error, missing record for pid" << pid;
}

void RuntimeTrackerPrivate::report(pid_t pid, int status)
{
    // The pid stays in the table while directly connected slots run, so `processIdForPid` still
    // resolves it for them.
    emit q->applicationTerminated(pids.value(pid), status);
    pids.remove(pid);
}

// Gives -1 for a process that is gone or a number that does not parse, which ends the walk in
// `processIdForPid`.
pid_t RuntimeTrackerPrivate::parentPid(pid_t pid)
{
    QFile file(rootFsPrefix() + QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Files of /proc report no size, so they are read up to the first empty read.
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (line.startsWith("PPid:")) {
            bool ok = false;
            const int parent = line.mid(5).trimmed().toInt(&ok, 10);
            return ok ? parent : -1;
        }
    }
    return -1;
}

RuntimeTracker *RuntimeTracker::instance()
{
    // Held by pointer, so no destructor runs at process exit while the worker thread is still
    // going.
    static RuntimeTracker *tracker = new RuntimeTracker;
    return tracker;
}

RuntimeTracker::RuntimeTracker()
    : d(std::make_unique<RuntimeTrackerPrivate>(this))
{
}

RuntimeTracker::~RuntimeTracker() = default;

void RuntimeTracker::addProcess(pid_t pid, const QString &processId)
{
    d->pids.insert(pid, processId);
    d->expected.remove(pid);
    if (d->earlyExits.contains(pid)) {
        const int status = d->earlyExits.take(pid);
        d->earlyExitOrder.removeOne(pid);
        // Reported through the event loop, so the caller finishes its registration before the
        // termination arrives.
        QMetaObject::invokeMethod(
            this, [this, pid, status] { d->report(pid, status); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(d->worker, "waitForChildren", Qt::QueuedConnection);
}

void RuntimeTracker::expectProcess(pid_t pid)
{
    d->expected.insert(pid);
}

void RuntimeTracker::forgetProcess(pid_t pid)
{
    d->expected.remove(pid);
    if (d->earlyExits.remove(pid))
        d->earlyExitOrder.removeOne(pid);
}

// Climbs from a process to its group leader, and from a leader to its parent, until a registered
// pid turns up. Pid 310 in group 300, with just 300 registered, gives the id of 300 in the second
// round.
std::pair<Error, QString> RuntimeTracker::processIdForPid(pid_t pid) const
{
    QSet<pid_t> visited;
    pid_t p = pid;
    while (p != -1) {
        const auto found = d->pids.constFind(p);
        if (found != d->pids.constEnd())
            return {Error(), found.value()};
        const pid_t group = ::getpgid(p);
        if (group == -1)
            break;
        if (group == p) {
            p = RuntimeTrackerPrivate::parentPid(p);
            if (p == 1)
                break;
        } else {
            p = group;
        }
        // Processes come and go during the walk; a pid met twice ends it instead of looping.
        if (visited.contains(p))
            break;
        visited.insert(p);
    }
    return {Error(Error::ProcessNotHandled, QString()), QString()};
}

} // namespace Core
