/*
 * Carries SIGTERM and SIGINT from the handler to a watcher thread through a pipe. The handler
 * finds the pipe through the global `wakeFd` and writes a stop byte; the watcher blocks in `read`
 * and calls the callback for each stop byte until the destructor sends a quit byte.
 */
#include "ShutdownSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace Daemon {
namespace {

constexpr char StopByte = 's';
constexpr char QuitByte = 'q';

// Read by the signal handler; -1 while no instance is armed.
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void signalHandler(int signal)
{
    const int fd = wakeFd.load();
    if (fd < 0 || (signal != SIGTERM && signal != SIGINT))
        return;
    // The handler can interrupt code that is about to check `errno`, so a failed write here must
    // not change it.
    const int savedErrno = errno;
    [[maybe_unused]] const auto written = ::write(fd, &StopByte, 1);
    errno = savedErrno;
}

void install(int signal)
{
    struct sigaction action {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (::sigaction(signal, &action, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn't install the signal handler");
}

void writeByte(int fd, char byte)
{
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

} // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> onStop)
    : m_onStop(std::move(onStop))
{
    // Installed first, still disarmed, so that nothing started here is left behind on a failure.
    install(SIGTERM);
    install(SIGINT);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn't create the signal pipe");
    m_readFd = fds[0];
    m_writeFd = fds[1];
    m_watcher = std::thread(&ShutdownSignals::watch, this);
    // Armed last, once the pipe and its reader both exist; a signal arriving earlier finds -1 and
    // is ignored.
    wakeFd = m_writeFd;
}

ShutdownSignals::~ShutdownSignals()
{
    // Disarm, then quit, then join: the descriptors are closed only once the watcher has stopped
    // reading.
    wakeFd = -1;
    writeByte(m_writeFd, QuitByte);
    m_watcher.join();
    ::close(m_readFd);
    ::close(m_writeFd);
}

void ShutdownSignals::watch()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(m_readFd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == QuitByte)
            return;
        m_onStop();
    }
}

} // namespace Daemon
