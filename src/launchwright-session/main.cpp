// launchwright: the per-user runtime manager.
#include "Core/RuntimeController.h"
#include "DBus/Service.h"

#include <common/LargeBlocks.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int quitPipe[2] = {-1, -1};
pid_t mainPid;

void onSignal(int number)
{
    // A launched child runs this handler until it executes its program; there the signal is its own.
    if (::getpid() != mainPid) {
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    if (number != SIGTERM && number != SIGINT)
        return;
    const int saved = errno;
    const char byte = 1;
    (void)!::write(quitPipe[1], &byte, 1);
    errno = saved;
}

/// The handler may only write; the event loop reads and quits.
bool installQuitHandler()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quitPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    mainPid = ::getpid();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    Common::returnLargeBlocksOnceFreed();
    QCoreApplication app(argc, argv);
    if (!installQuitHandler()) {
        qCritical() << "Could not install the signal handlers";
        return 1;
    }
    int status = 1;
    {
        DBus::Service service;
        // A launch needs the user's cgroup subtree, which the helper names shortly after start:
        // callers find the manager on the buses only once it can launch what they ask for.
        bool failed = false;
        bool running = false;
        Core::RuntimeController::instance()->callWhenInitialized([&] {
            if (service.registerObjects())
                return;
            qWarning() << "Service registration failed";
            failed = true;
            if (running)
                QCoreApplication::exit(1);
        });
        if (!failed) {
            running = true;
            status = app.exec();
        }
    }
    return status;
}
