// lw-harness: the runtime manager's core in a process of its own, driven by tests over the session bus.
#include "Core/RuntimeController.h"
#include "Core/TaskManager.h"
#include "Harness.h"
#include "TaskHarness.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2];
pid_t harnessPid;

void onTerminate(int)
{
    // A launched child keeps this handler until it executes; there SIGTERM must end the child alone.
    if (::getpid() != harnessPid) {
        ::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
        return;
    }
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("launchwright"));
    if (argc != 2) {
        qCritical("usage: lw-harness <events file>");
        return 2;
    }

    // SIGTERM ends the process as the runtime manager's own teardown does: every group killed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
        Core::RuntimeController::instance()->killAll();
        QCoreApplication::quit();
    });
    harnessPid = ::getpid();
    std::signal(SIGTERM, onTerminate);

    Harness harness(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/Harness"), &harness, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("lw.Harness"))) {
        qCritical() << "Could not register the harness on the session bus";
        return 1;
    }
    // As the front does: the task manager registers the remembered tasks, and the name lets the time
    // daemon's events reach the manager. Tests wait for the name, which comes once the remembered tasks
    // are registered again.
    TaskHarness tasks;
    Core::TaskManager::instance()->initialize();
    if (!bus.registerObject(QStringLiteral("/Tasks"), &tasks, QDBusConnection::ExportAllSlots)) {
        qCritical() << "Could not register the task control on the session bus";
        return 1;
    }
    Core::RuntimeController::instance()->callWhenInitialized([bus]() mutable {
        if (!bus.registerService(QStringLiteral("ru.zyl.Launchwright")))
            qCritical() << "Could not register ru.zyl.Launchwright";
    });
    return app.exec();
}
