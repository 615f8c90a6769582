/*
 * Starts a program in two stages, with a pipe between parent and child. spawn() forks, and the
 * child runs the set-up callback, which reads whatever the parent sends through writeData() and
 * writeInt(). exec() then sends the environment and arguments, on which the child closes stray
 * descriptors and executes the program. Descriptors to keep must be set before spawn(), because
 * the child sees the copy made at the fork; the two lists may be set until exec(). One object
 * serves one child.
 */
#include "Core/ProcessSpawner.h"

#include "Core/ChildIPC.h"

#include <QDebug>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace Core {
namespace {

// Fixed sizes let the child keep both lists on its stack, without allocating memory between fork
// and exec.
constexpr std::size_t EnvironmentSlots = 128;
constexpr std::size_t ArgumentSlots = 64;
constexpr std::size_t ListBufferSize = 8192;

// A child that ended during its set-up closes the pipe: the write must fail with EPIPE instead of the
// SIGPIPE ending the runtime manager, so the signal is held back on this thread and discarded.
class SigPipeGuard {
public:
    SigPipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Remembers a SIGPIPE that was already waiting, so that the destructor does not swallow a
        // signal this write did not cause.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigPipeGuard()
    {
        if (!m_wasPending) {
            const timespec now{0, 0};
            // The zero timeout only polls. The signal has to be consumed before the old mask
            // returns, or it would be delivered at that moment.
            while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

// Continues after partial writes and interruptions; false means that part of the data may already
// have been sent. A length of 0 succeeds without writing.
bool writeFully(int fd, const void *data, std::size_t length)
{
    const SigPipeGuard guard;
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= std::size_t(written);
    }
    return true;
}

void closeRange(unsigned first, unsigned last)
{
    if (first > last || ::close_range(first, last, 0) == 0)
        return;
    // Kernels before 5.9 have no close_range: every possible number, up to the descriptor limit.
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    // The last number may be the largest unsigned value, so the descriptor limit is what ends this
    // loop.
    for (rlim_t fd = first; fd <= last && fd < end; ++fd)
        ::close(int(fd));
}

} // namespace

class ProcessSpawnerPrivate {
public:
    [[noreturn]] void runChild(int readFd, const SetupChildCb &setupChild);
    static void resetSignals();
    void closeInheritedFds() const;
    bool writeStringList(const QList<QByteArray> &list);

    QList<QByteArray> environment;
    QList<QByteArray> arguments;
    // Ascending, above 2.
    std::vector<int> keptFds;
    ChildIPC child;
    // Stays -1 until a spawn has succeeded, which is how exec() detects a call made too early.
    int writeFd = -1;
    bool spawned = false;
};

void ProcessSpawnerPrivate::resetSignals()
{
    // An ignored signal stays ignored across exec, so the program would otherwise inherit that.
    // Handlers are reset here as well, so that they do not run in the child during set-up.
    for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::signal(signal, SIG_DFL);
}

// Runs in the child: nothing but system calls.
void ProcessSpawnerPrivate::closeInheritedFds() const
{
    // Closes the gaps between kept descriptors: with 5 and 8 kept, it closes 3 to 4, 6 to 7 and
    // everything from 9. The list must be sorted for this; a duplicate closes nothing extra.
    unsigned first = 3;
    for (const int fd : keptFds) {
        if (unsigned(fd) > first)
            closeRange(first, unsigned(fd) - 1);
        first = unsigned(fd) + 1;
    }
    closeRange(first, ~0U);
}

void ProcessSpawnerPrivate::runChild(int readFd, const SetupChildCb &setupChild)
{
    resetSignals();
    // Descriptor 0 lies below the range that closeInheritedFds() closes, and close-on-exec keeps
    // the pipe from reaching the program.
    if (::dup3(readFd, 0, O_CLOEXEC) < 0)
        ChildIPC::fatal("dup3 failed\n");
    child.fd = 0;
    // The callback must consume exactly what the parent sends before exec(), or the lists below
    // are read from the wrong position.
    if (setupChild)
        setupChild(child);

    char environmentBuffer[ListBufferSize];
    char *environmentSlots[EnvironmentSlots];
    child.readStringArray(environmentSlots, EnvironmentSlots, environmentBuffer, sizeof environmentBuffer);
    char argumentBuffer[ListBufferSize];
    char *argumentSlots[ArgumentSlots];
    child.readStringArray(argumentSlots, ArgumentSlots, argumentBuffer, sizeof argumentBuffer);
    if (!argumentSlots[0])
        ChildIPC::fatal("No arguments given to child process\n");
    // Whatever the runtime manager holds without close-on-exec (and the set-up's own descriptors,
    // now duplicated onto 1 and 2) is none of the program's business.
    closeInheritedFds();
    ::execvpe(argumentSlots[0], argumentSlots, environmentSlots);
    // Reached only when execvpe() fails, since on success it does not return.
    ChildIPC::fatal("exec failed\n");
}

// Sends an int count, then each item as a 64-bit length and its bytes with the NUL. The list "ls",
// "-l" goes out as 2, 3, "ls", 3, "-l".
bool ProcessSpawnerPrivate::writeStringList(const QList<QByteArray> &list)
{
    const int count = list.size();
    if (!writeFully(writeFd, &count, sizeof count))
        return false;
    for (const QByteArray &item : list) {
        const quint64 length = quint64(item.size()) + 1;
        if (!writeFully(writeFd, &length, sizeof length) || !writeFully(writeFd, item.constData(), length))
            return false;
    }
    return true;
}

ProcessSpawner::ProcessSpawner()
    : d(std::make_unique<ProcessSpawnerPrivate>())
{
}

// Closing the write end gives end of file to a child still waiting for its lists.
ProcessSpawner::~ProcessSpawner()
{
    if (d->writeFd >= 0)
        ::close(d->writeFd);
}

pid_t ProcessSpawner::spawn(const SetupChildCb &setupChild)
{
    if (d->spawned)
        qFatal("spawn called twice?");
    // Set before anything can fail, so a failed spawn cannot be repeated on the same object.
    d->spawned = true;
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the manager starts.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        qWarning() << "Failed to create IPC pipe to child process";
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        qWarning() << "Fork failed, errno" << errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    // The child drops its copy of the write end; while it held one, it would never see end of file
    // after the parent closes its own.
    if (pid == 0) {
        ::close(fds[1]);
        d->runChild(fds[0], setupChild);
    }
    ::close(fds[0]);
    d->writeFd = fds[1];
    return pid;
}

void ProcessSpawner::setKeptFds(const QVector<int> &fds)
{
    d->keptFds.clear();
    for (const int fd : fds) {
        // 0 to 2 are left out because the closing starts at 3 and does not touch them.
        if (fd > 2)
            d->keptFds.push_back(fd);
    }
    std::sort(d->keptFds.begin(), d->keptFds.end());
}

void ProcessSpawner::setEnvironment(const QList<QByteArray> &environment)
{
    d->environment = environment;
}

void ProcessSpawner::setArguments(const QList<QByteArray> &arguments)
{
    d->arguments = arguments;
}

// True means that both lists went into the pipe, not that the program has started: the child reads
// them and executes on its own time.
bool ProcessSpawner::exec()
{
    if (d->writeFd < 0)
        qFatal("exec() must be called after spawn!");
    return d->writeStringList(d->environment) && d->writeStringList(d->arguments);
}

bool ProcessSpawner::writeData(const char *data, quint64 length)
{
    return writeFully(d->writeFd, &length, sizeof length) && writeFully(d->writeFd, data, length);
}

// Sent raw, without the length that writeData() puts in front, so the child has to read it as an
// int.
bool ProcessSpawner::writeInt(int value)
{
    return writeFully(d->writeFd, &value, sizeof value);
}

} // namespace Core
