/*
 * Tracks started processes and drives their state changes up to termination by signal. Window
 * counts flow into Application::updateWindowStatus(), which picks a state or calls terminate();
 * terminate() announces the change, sends SIGTERM and schedules kill(). Applications and tasks
 * share this path and differ in what they record. The pid is expected to be a process-group
 * leader, because signals go to the whole group.
 */
#include "Process.h"

#include <QDebug>
#include <QTimer>
#include <cerrno>
#include <signal.h>

namespace Core {

namespace {

/// The start is reported once the child has been told to execute, which may be before it has made
/// its own process group: a group that does not exist yet is the leader alone.
int signalGroup(pid_t leader, int signal)
{
    const int result = ::kill(-leader, signal);
    if (result == 0 || errno != ESRCH)
        return result;
    // Overwrites errno, so the callers judge the outcome of this second attempt.
    return ::kill(leader, signal);
}

} // namespace

Process::Process(const QString &id, pid_t pid, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_pid(pid)
{
}

void Process::setState(ApplicationState state)
{
    // Unchanged states emit nothing, so listeners see real transitions only.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool Process::terminate(int killTimeoutMs)
{
    // Saved first, because setState() replaces the value that aboutToTerminate() must carry.
    const ApplicationState previous = m_state;
    setState(4);
    emit aboutToTerminate(previous);
    if (signalGroup(m_pid, SIGTERM) == 0) {
        // Tied to this object: a process that ends first takes its SIGKILL with it.
        QTimer::singleShot(killTimeoutMs, this, &Process::kill);
        return true;
    }
    // Neither group nor leader exists any more, so the goal is already reached and no SIGKILL is
    // scheduled.
    if (errno == ESRCH)
        return true;
    qWarning() << "Cannot terminate" << m_id << "- errno:" << errno;
    return false;
}

void Process::kill()
{
    if (signalGroup(m_pid, SIGKILL) != 0)
        qWarning() << "Cannot kill" << m_id << "- errno:" << errno;
}

Application::Application(const ApplicationInstanceId &id, pid_t pid, QList<QUrl> uris, const InvocationContext &context,
                         QObject *parent)
    : Process(id.toString(), pid, parent)
    , m_context(context)
    , m_uris(std::move(uris))
{
}

void Application::setState(ApplicationState state)
{
    // Read before the base class changes it. Only a step from 1 to another state sets the time,
    // including the step to 4 made by terminate().
    const ApplicationState old = this->state();
    Process::setState(state);
    if (old == 1 && state != 1)
        m_leftActiveAt = QDateTime::currentDateTime();
}

void Application::updateWindowStatus(int active, int inactive, int hidden, int mediaPolicy,
                                     const std::function<bool()> &mediaInUse, int killTimeoutMs)
{
    m_active = active;
    m_inactive = inactive;
    m_hidden = hidden;
    // The first match wins. With only 2 hidden windows, policy 0 gives state 2; policy 1 gives 2
    // while media is in use and 3 otherwise. With no windows, policy 2 terminates. A missing
    // mediaInUse counts as not in use.
    if (active > 0)
        setState(1);
    else if (inactive > 0)
        setState(2);
    else if (mediaPolicy == 0)
        setState(2);
    else if (mediaPolicy == 1 && mediaInUse && mediaInUse())
        setState(2);
    else if (hidden > 0)
        setState(3);
    else
        terminate(killTimeoutMs);
}

QDateTime Application::leftForegroundAt() const
{
    return state() == 1 ? QDateTime::currentDateTime() : m_leftActiveAt;
}

ApplicationRecord Application::record() const
{
    // Filled by position: the three counts are all int, so swapping them would still compile.
    return {id(), pid(), m_context.startReason, m_context.requestorId, m_active, m_inactive, m_hidden, state(), m_uris};
}

Task::Task(const ApplicationTaskId &id, pid_t pid, const InvocationContext &context, QObject *parent)
    : Process(id.toString(), pid, parent)
    , m_context(context)
{
}

TaskRecord Task::record() const
{
    // The base class keeps the id only as text, so the typed id is rebuilt from it.
    return {ApplicationTaskId(id()), pid(), m_context.startReason, m_context.requestorId, state()};
}

} // namespace Core
