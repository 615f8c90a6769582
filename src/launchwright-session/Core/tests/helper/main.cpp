// The child side of the runtime plumbing's tests. As a spawned program it reports what it was given;
// its other modes run what must not share a process with the test: the tracker, which reaps every
// child of its process, and cgroup set-ups that end the process.
#include "Core/ApplicationInstanceId.h"
#include "Core/CGroupController.h"
#include "Core/ProcessSetup.h"
#include "Core/ProcessSpawner.h"
#include "Core/RuntimeTracker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

extern char **environ;

namespace {

int report(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        std::printf("arg:%s\n", argv[i]);
    for (char **entry = environ; *entry; ++entry)
        std::printf("env:%s\n", *entry);
    std::printf("fd0:%s\n", ::fcntl(0, F_GETFD) < 0 && errno == EBADF ? "closed" : "open");
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    std::printf("cpu:%lld %lld\n", static_cast<long long>(cpu.rlim_cur), static_cast<long long>(cpu.rlim_max));
    errno = 0;
    std::printf("nice:%d\n", ::getpriority(PRIO_PROCESS, 0));
    std::printf("pgid:%d pid:%d\n", ::getpgid(0), ::getpid());
    return 0;
}

// Runs the event loop until the predicate holds; false after ten seconds.
template <typename Predicate>
bool spin(Predicate predicate)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(5000);
    }
    return true;
}

pid_t spawn(const QList<QByteArray> &arguments, Core::RuntimeTracker *tracker = nullptr)
{
    auto *spawner = new Core::ProcessSpawner;
    const pid_t pid = spawner->spawn([](Core::ChildIPC &ipc) { Core::ProcessSetup::applyIdsAndGroup(ipc); });
    if (tracker)
        tracker->expectProcess(pid);
    spawner->setEnvironment({"PATH=/usr/bin:/bin"});
    spawner->setArguments(arguments);
    spawner->exec();
    delete spawner;
    return pid;
}

QList<pid_t> childrenOf(pid_t parent)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
    QList<pid_t> pids;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &pid : file.readAll().trimmed().split(' ')) {
            if (!pid.isEmpty())
                pids << pid.toInt();
        }
    }
    return pids;
}

void printLookup(const char *what, pid_t pid)
{
    const auto [error, processId] = Core::RuntimeTracker::instance()->processIdForPid(pid);
    std::printf("%s:%d:%s\n", what, error.code(), qPrintable(processId));
}

// A shell with a subprocess in its group and one in a session of its own, registered under one id,
// and a daemonised process; then the shell is killed and its end reported.
int trackTree()
{
    auto *tracker = Core::RuntimeTracker::instance();
    QObject::connect(tracker, &Core::RuntimeTracker::applicationTerminated, [](const QString &id, int status) {
        std::printf("terminated:%s:%d\n", qPrintable(id), status);
        if (id == QLatin1String("org.example.tree"))
            QCoreApplication::exit(0);
    });
    const pid_t shell = spawn({"sh", "-c", "sleep 60 & setsid sleep 60 & wait"}, tracker);
    // A second registration of a pid replaces the first one's id.
    tracker->addProcess(shell, QStringLiteral("org.example.replaced"));
    tracker->addProcess(shell, QStringLiteral("org.example.tree"));
    QList<pid_t> sleeps;
    if (!spin([&] { return (sleeps = childrenOf(shell)).size() == 2; }))
        return 3;
    // The one that left for a session of its own is found through its parent, not its group.
    if (!spin([&] { return ::getpgid(sleeps.at(0)) == sleeps.at(0) || ::getpgid(sleeps.at(1)) == sleeps.at(1); }))
        return 3;
    for (pid_t sleep : sleeps)
        printLookup(::getpgid(sleep) == sleep ? "session-sleep" : "group-sleep", sleep);

    const QString daemonFile = QDir::tempPath() + QStringLiteral("/lw-daemon-%1").arg(::getpid());
    const pid_t daemonParent =
        spawn({"sh", "-c", "setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + daemonFile.toUtf8()});
    tracker->addProcess(daemonParent, QStringLiteral("org.example.daemonparent"));
    // Once its parent is gone, the daemon belongs to nobody the runtime manager started.
    spin([&] { return ::kill(daemonParent, 0) != 0; });
    QFile pidFile(daemonFile);
    pidFile.open(QIODevice::ReadOnly);
    const pid_t daemon = pidFile.readAll().trimmed().toInt();
    pidFile.remove();
    spin([&] { return ::getpgid(daemon) == daemon; });
    printLookup("daemon", daemon);
    // The shell first: with its children gone first, its wait could return and it would exit with 0.
    ::kill(shell, SIGKILL);
    ::kill(daemon, SIGKILL);
    for (pid_t sleep : sleeps)
        ::kill(sleep, SIGKILL);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(4); });
    return QCoreApplication::exec();
}

// A spawned child that ends before its launch registers it is still reported once it is.
int trackEarlyExit()
{
    auto *tracker = Core::RuntimeTracker::instance();
    QObject::connect(tracker, &Core::RuntimeTracker::applicationTerminated, [](const QString &id, int status) {
        std::printf("terminated:%s:%d\n", qPrintable(id), status);
        if (id == QLatin1String("org.example.early"))
            QCoreApplication::exit(0);
    });
    const pid_t running = spawn({"sleep", "60"}, tracker);
    tracker->addProcess(running, QStringLiteral("org.example.running"));
    const pid_t early = spawn({"sh", "-c", "exit 3"}, tracker);
    if (!spin([&] { return ::kill(early, 0) != 0; }))
        return 3;
    tracker->addProcess(early, QStringLiteral("org.example.early"));
    QTimer::singleShot(10000, [] { QCoreApplication::exit(4); });
    const int result = QCoreApplication::exec();
    ::kill(running, SIGKILL);
    return result;
}

// Sets the cgroups up; with "setup" it then places this process as an application instance.
int cgroups(bool setup)
{
    Core::CGroupController controller;
    QObject::connect(&controller, &Core::CGroupController::initializationDone, [&] {
        std::printf("ready\n");
        if (setup)
            std::printf("setup:%d\n", controller.setupApplication(
                                          Core::ApplicationInstanceId(QStringLiteral("org.example.app")), ::getpid()));
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(4); });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *mode = argc > 1 ? argv[1] : "report";
    if (std::strcmp(mode, "report") == 0)
        return report(argc, argv);
    QCoreApplication application(argc, argv);
    if (std::strcmp(mode, "track-tree") == 0)
        return trackTree();
    if (std::strcmp(mode, "track-early-exit") == 0)
        return trackEarlyExit();
    if (std::strcmp(mode, "cgroups") == 0)
        return cgroups(false);
    if (std::strcmp(mode, "cgroups-setup") == 0)
        return cgroups(true);
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
