#pragma once

#include "CGroupController.h"
#include "Core/ApplicationTaskId.h"
#include "Core/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>
#include <sys/types.h>

namespace Core {

class ProcessSpawner;
class TaskLauncherPrivate;

/// The parameters of one task start.
struct TaskStartupInfo {
    /// The program first; a bare name runs from "/usr/bin/".
    QStringList arguments;
    /// name=value entries added to the task's environment.
    QStringList environment;
    /// Sandbox permission names.
    QStringList permissions;
    /// Laid over the background settings for the task's cgroup.
    CGroupController::Settings cgroupSettings;
    /// The OOM score adjustment of the process.
    int weight = 0;
    /// Nice level of the process group; 0 leaves it.
    int priority = 0;
    /// Seconds of CPU time; negative for none.
    int cpuLimit = -1;
    /// Give the task a listening socket under the user's runtime directory.
    bool createIPCSocket = false;
};

/// The pid is the new process for code 0, else -1.
struct TaskLaunchResult {
    Error error;
    pid_t pid = -1;
};

/// Starts background-task processes, synchronously.
class TaskLauncher {
public:
    /// The controller is not owned.
    explicit TaskLauncher(CGroupController *cgroupController);
    TaskLauncher(const TaskLauncher &) = delete;
    TaskLauncher &operator=(const TaskLauncher &) = delete;
    ~TaskLauncher();

    TaskLaunchResult launch(const ApplicationTaskId &id, const QStringList &arguments, const QStringList &environment,
                            const QStringList &permissions, const CGroupController::Settings &cgroupSettings,
                            int weight, int priority, int cpuLimit, bool createIPCSocket);

    /// The client IPC socket of a task: "<runtime dir>/applications/<app>/<task>.socket".
    static QString socketPath(const ApplicationTaskId &id);

private:
    std::unique_ptr<TaskLauncherPrivate> d;
};

/// One task launch: lives only inside `TaskLauncher::launch`. Its end closes the manager's copy of
/// the socket and the spawn pipe, so a child that never got told to execute ends.
class LaunchingTask : public QObject {
public:
    LaunchingTask(const ApplicationTaskId &id, const QStringList &arguments, const QStringList &environment,
                  const QStringList &permissions, const CGroupController::Settings &cgroupSettings,
                  CGroupController *cgroupController, int weight, int priority, int cpuLimit, bool createIPCSocket);
    ~LaunchingTask() override;

    Error start();
    pid_t pid() const { return m_pid; }

private:
    bool createClientSocket();
    bool setupCGroup();
    bool setupEnvironment();

    ApplicationTaskId m_id;
    QList<QByteArray> m_argv;
    QList<QByteArray> m_env;
    QStringList m_permissions;
    std::unique_ptr<ProcessSpawner> m_spawner;
    CGroupController::Settings m_cgroupSettings;
    CGroupController *m_cgroupController;
    bool m_createIPCSocket;
    int m_oomScore;
    int m_priority;
    int m_cpuLimit;
    pid_t m_pid = -1;
    int m_socketFd = -1;
    bool m_executed = false;
};

} // namespace Core
