/*
 * Starts one background task in a sandbox and returns its pid. `launch` builds a LaunchingTask on
 * the stack, whose `start` prepares the optional socket and the Firejail command line, spawns a
 * child, sends it the process limits, sets up its cgroup and environment, and at last lets it
 * execute. Until that last step the child is not told to run the program, so a failure on the way
 * means the task was not started. The LaunchingTask destructor releases what the attempt still
 * holds.
 */
#include "TaskLauncher.h"

#include "ChildIPC.h"
#include "Core/ApplicationRegistry.h"
#include "Core/Firejail.h"
#include "LaunchCommandLine.h"
#include "ProcessSetup.h"
#include "ProcessSpawner.h"
#include "RuntimeTracker.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Core {

namespace {

/// Room for the path in a Unix socket address, its terminating zero left out.
constexpr std::size_t MaxSocketPathLength = sizeof(sockaddr_un::sun_path) - 1;
constexpr int SocketBacklog = 8;

// Runs in the child ahead of the task's program. OOM score, nice level, CPU limit and journal
// output are applied in the order in which `start` sends their values, so a change of order here
// needs the same change there.
void setupTaskChild(ChildIPC &ipc)
{
    ProcessSetup::applyIdsAndGroup(ipc);
    if (!ProcessSetup::applyOomScore(ipc))
        ChildIPC::fatal("Could not set OOM score\n");
    if (!ProcessSetup::applyPriority(ipc))
        ChildIPC::fatal("Could not set nice level\n");
    if (!ProcessSetup::applyCpuLimit(ipc))
        ChildIPC::fatal("Could not set max running time\n");
    ProcessSetup::applyJournalOutput(ipc);
}

QList<QByteArray> utf8(const QStringList &list)
{
    QList<QByteArray> result;
    for (const QString &item : list)
        result.append(item.toUtf8());
    return result;
}

} // namespace

class TaskLauncherPrivate {
public:
    CGroupController *cgroupController;
};

TaskLauncher::TaskLauncher(CGroupController *cgroupController)
    : d(new TaskLauncherPrivate{cgroupController})
{
}

TaskLauncher::~TaskLauncher() = default;

TaskLaunchResult TaskLauncher::launch(const ApplicationTaskId &id, const QStringList &arguments,
                                      const QStringList &environment, const QStringList &permissions,
                                      const CGroupController::Settings &cgroupSettings, int weight, int priority,
                                      int cpuLimit, bool createIPCSocket)
{
    LaunchingTask task(id, arguments, environment, permissions, cgroupSettings, d->cgroupController, weight, priority,
                       cpuLimit, createIPCSocket);
    const Error error = task.start();
    // A start can fail after the spawn, when `pid` is already set; the caller then gets -1.
    return {error, error.code() == Error::NoError ? task.pid() : -1};
}

QString TaskLauncher::socketPath(const ApplicationTaskId &id)
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/applications/%1/%2.socket").arg(id.applicationId().toString(), id.taskName().toString());
}

LaunchingTask::LaunchingTask(const ApplicationTaskId &id, const QStringList &arguments, const QStringList &environment,
                             const QStringList &permissions, const CGroupController::Settings &cgroupSettings,
                             CGroupController *cgroupController, int weight, int priority, int cpuLimit,
                             bool createIPCSocket)
    : m_id(id)
    , m_argv(utf8(arguments))
    , m_env(utf8(environment))
    , m_permissions(permissions)
    , m_spawner(new ProcessSpawner)
    , m_cgroupSettings(cgroupSettings)
    , m_cgroupController(cgroupController)
    , m_createIPCSocket(createIPCSocket)
    , m_oomScore(weight)
    , m_priority(priority)
    , m_cpuLimit(cpuLimit)
{
}

LaunchingTask::~LaunchingTask()
{
    if (m_socketFd >= 0)
        ::close(m_socketFd);
    // A child that was never told to execute ends when the spawner closes its pipe; nobody registers it.
    if (m_pid > 0 && !m_executed)
        RuntimeTracker::instance()->forgetProcess(m_pid);
}

// The early returns leave the clean-up to the destructor, which closes the socket and makes the
// tracker forget the child.
Error LaunchingTask::start()
{
    const ApplicationId &applicationId = m_id.applicationId();
    ApplicationRegistry *registry = ApplicationRegistry::instance();
    Firejail firejail;
    firejail.setOrganizationName(applicationId.organization().toString());
    firejail.setApplicationName(applicationId.applicationName().toString());
    firejail.setPackageName(registry->certificateId(applicationId));
    firejail.setDesktopFile(registry->desktopFile(applicationId));

    if (m_createIPCSocket) {
        if (!createClientSocket())
            return Error(Error::ProcessStartFailed, QStringLiteral("Failed to create client IPC socket"));
        // The number of this descriptor goes to the task in TALVOR_TASK_FD, so both the sandbox
        // and the spawner are told to keep it.
        firejail.setKeepFds({m_socketFd});
        m_spawner->setKeptFds({m_socketFd});
    }
    // The program is taken with `first` below, which needs a non-empty list.
    if (m_argv.isEmpty())
        return Error(Error::InvalidArgs, QStringLiteral("Empty argument list"));
    m_argv[0] = programPath(m_argv.first());
    const auto [argv, error] = firejail.computeArgv(m_argv, m_permissions);
    if (error.isError())
        return error;

    m_spawner->setArguments(argv);
    const pid_t pid = m_spawner->spawn(setupTaskChild);
    if (pid < 0)
        return Error(Error::ProcessStartFailed, QStringLiteral("Failed to start child process"));
    m_pid = pid;
    // Announced before the remaining steps can fail: if the child ends from here on, the tracker
    // keeps its exit until the pid is registered or forgotten.
    RuntimeTracker::instance()->expectProcess(pid);

    ProcessSetup setup(m_spawner.get());
    const Error setupFailed(Error::ProcessStartFailed, QStringLiteral("Failed to setup child process"));
    if (!setup.sendOomScore(pid, m_oomScore) || !setup.sendPriority(m_priority) || !setup.sendCpuLimit(m_cpuLimit))
        return setupFailed;
    // The cgroup is set up before `exec`, so the program runs under its settings from the
    // beginning.
    if (!setup.sendJournalIdentifier(applicationId.toString()) || !setupCGroup() || !setupEnvironment())
        return setupFailed;
    if (!m_spawner->exec())
        return Error(Error::ProcessStartFailed, QStringLiteral("Failed to execute child process"));
    // From here the destructor no longer forgets the child, and the caller has to register the
    // pid.
    m_executed = true;
    return Error();
}

// A failure after `socket` leaves the descriptor in m_socketFd, where the destructor finds and
// closes it.
bool LaunchingTask::createClientSocket()
{
    const QString path = TaskLauncher::socketPath(m_id);
    const QByteArray encoded = QFile::encodeName(path);
    // A cut path would put the socket where the task is not told to look.
    if (std::size_t(encoded.size()) > MaxSocketPathLength) {
        qWarning() << "Socket path too long:" << path;
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A socket file left by an earlier run would make `bind` fail, as the address would be in use.
    QFile::remove(path);

    m_socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (m_socketFd < 0) {
        qWarning() << "Socket connection failed, errno =" << errno;
        return false;
    }
    const int reuse = 1;
    if (::setsockopt(m_socketFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        qWarning() << "Failed to set socket reuse option, errno =" << errno;
    // Zeroed, so the path copied without its terminator still ends in a zero byte. With the
    // 108-byte sun_path of Linux, a path of 107 bytes just fits.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    if (::bind(m_socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        qWarning() << "Socket bind failed, errno =" << errno;
        return false;
    }
    // Listening before the spawn lets clients connect while the task is still starting; their
    // connections wait in the backlog.
    if (::listen(m_socketFd, SocketBacklog) != 0) {
        qWarning() << "Socket listen failed, errno =" << errno;
        return false;
    }
    return true;
}

// Needs m_pid, so it can run only after the spawn.
bool LaunchingTask::setupCGroup()
{
    if (m_cgroupController->setupTask(m_id, m_pid, m_cgroupSettings))
        return true;
    qWarning() << "Could not setup cgroup";
    return false;
}

// Tells the task its identity and, if it has one, its socket. Without a socket m_socketFd is still
// -1 and the variable is left out. The result is always true, which lets `start` chain this step
// with the others.
bool LaunchingTask::setupEnvironment()
{
    QList<QByteArray> entries = LaunchCommandLine::inheritedEnvironment();
    entries.append(m_env);
    entries.append("TALVOR_APP_ID=" + m_id.applicationId().toString().toUtf8());
    entries.append("TALVOR_TASK_ID=" + m_id.taskName().toUtf8());
    // The minimal platform lets a Qt program start without a display.
    entries.append("QT_QPA_PLATFORM=minimal");
    if (m_socketFd >= 0)
        entries.append("TALVOR_TASK_FD=" + QByteArray::number(m_socketFd));
    m_spawner->setEnvironment(LaunchCommandLine::mergedEnvironment(entries));
    return true;
}

} // namespace Core
