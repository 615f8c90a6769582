#pragma once
#include "Core/ApplicationId.h"
#include "Core/ApplicationInstanceId.h"
#include "Core/ApplicationTaskId.h"
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace Core {

/// 0 started, 1 active, 2 inactive, 3 hidden, 4 terminating, 5 not running (default records only).
using ApplicationState = int;
/// Why a process ended: whatever the last termination request stored, 0 when none did.
using StopReason = int;

/// Who asked for a start and why.
struct InvocationContext {
    /// 4 is a debug start; the other values are passed through.
    int startReason = 0;
    ApplicationId requestorId;
    /// The number the system-side runtime service gives its own invocations.
    int contextNumber = 0;
    /// The user of the caller whose call asked for the start, as its bus tells it: the lines that the
    /// start makes the manager write count against it. None for the manager's own starts.
    std::optional<uid_t> user;
};

struct ApplicationRecord {
    QString id;
    pid_t pid = 0;
    int startReason = 0;
    ApplicationId requestorId;
    int activeWindowCount = 0;
    int inactiveWindowCount = 0;
    int hiddenWindowCount = 0;
    ApplicationState state = 5;
    QList<QUrl> uris;
};

struct TaskRecord {
    ApplicationTaskId taskId;
    pid_t pid = 0;
    int startReason = 0;
    ApplicationId requestorId;
    ApplicationState state = 5;
};

/// One started process group: an application instance or a task.
class Process : public QObject {
    Q_OBJECT
public:
    Process(const QString &id, pid_t pid, QObject *parent);
    const QString &id() const { return m_id; }
    pid_t pid() const { return m_pid; }
    ApplicationState state() const { return m_state; }
    StopReason stopReason() const { return m_stopReason; }
    void setStopReason(StopReason reason) { m_stopReason = reason; }
    virtual void setState(ApplicationState state);
    /// SIGTERM to the group, SIGKILL after `killTimeoutMs` unless the object is gone by then.
    bool terminate(int killTimeoutMs);
    void kill();

signals:
    void stateChanged(Core::ApplicationState state);
    /// Before the SIGTERM, with the state the process had before the request.
    void aboutToTerminate(Core::ApplicationState previousState);

private:
    QString m_id;
    pid_t m_pid;
    ApplicationState m_state = 0;
    StopReason m_stopReason = 0;
};

class Application : public Process {
    Q_OBJECT
public:
    Application(const ApplicationInstanceId &id, pid_t pid, QList<QUrl> uris, const InvocationContext &context,
                QObject *parent);
    void setState(ApplicationState state) override;
    /// Stores the counts and derives the state; no window left ends the process under policies 1 and 2.
    /// `mediaInUse` is asked only where the policy lets media keep an application inactive.
    void updateWindowStatus(int active, int inactive, int hidden, int mediaPolicy,
                            const std::function<bool()> &mediaInUse, int killTimeoutMs);
    /// The current time while active; null when it has never been active.
    QDateTime leftForegroundAt() const;
    const InvocationContext &context() const { return m_context; }
    ApplicationRecord record() const;

private:
    int m_active = 0;
    int m_inactive = 0;
    int m_hidden = 0;
    InvocationContext m_context;
    QDateTime m_leftActiveAt;
    QList<QUrl> m_uris;
};

class Task : public Process {
    Q_OBJECT
public:
    Task(const ApplicationTaskId &id, pid_t pid, const InvocationContext &context, QObject *parent);
    const InvocationContext &context() const { return m_context; }
    TaskRecord record() const;

private:
    InvocationContext m_context;
};

} // namespace Core
