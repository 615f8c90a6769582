/*
 * Starts programs with fork and exec in two ways: run() feeds and collects a program through pipes
 * until it ends, while a Process object leaves it running in the background with its output going
 * to files. Both prepare a ChildCommand before the fork and hand it to execChild() in the child. A
 * Process is polled with waitpid, and the first result is kept in m_exitCode, after which the pid
 * is neither waited for nor signalled again.
 */
#include "support/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {
namespace {

// Follows the shell's convention for signals: a child ended by SIGKILL (9) gives 137, one ended by
// SIGTERM (15) gives 143.
int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

/// What a child runs, made before the fork: between fork and exec a child of a process with other
/// threads may only make async-signal-safe calls, and setenv is none (it takes a lock another thread
/// may have held at the fork, and allocates).
struct ChildCommand {
    // argv must not be empty, since its first entry is the program to execute.
    ChildCommand(const std::vector<std::string> &argv, const Process::Options &options)
    {
        // Inherited variables that the options name are left out here, so an overridden one
        // doesn't appear twice: with HOME in the options, an inherited HOME=/root is skipped. An
        // option without a value adds nothing in its place, which removes the variable.
        for (char **entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            const std::string name(text.substr(0, text.find('=')));
            if (std::none_of(options.env.begin(), options.env.end(), [&](const auto &set) { return set.first == name; }))
                environment.emplace_back(text);
        }
        for (const auto &[name, value] : options.env)
            if (value)
                environment.push_back(name + "=" + *value);
        // The pointers are taken only once environment is complete: growing the vector may move
        // its strings and leave earlier pointers dangling.
        for (auto &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        for (const auto &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        workingDirectory = options.workingDirectory;
        endWithParent = options.endWithParent;
    }

    std::vector<std::string> environment;
    std::vector<char *> envp;
    // Points into the caller's argv, which must outlive this object.
    std::vector<char *> args;
    std::string workingDirectory;
    bool endWithParent = false;
};

[[noreturn]] void execChild(const ChildCommand &command)
{
    // The signal comes when the thread that forked ends, not only when the whole process does.
    if (command.endWithParent)
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // _exit leaves without running the parent's exit handlers or flushing its copied buffers. 126
    // reports a folder that can't be entered, 127 a program that can't be started.
    if (!command.workingDirectory.empty() && ::chdir(command.workingDirectory.c_str()) != 0)
        ::_exit(126);
    // execvp looks the program up in the child's own PATH.
    environ = const_cast<char **>(command.envp.data());
    ::execvp(command.args[0], command.args.data());
    ::_exit(127);
}

}  // namespace

ProcessResult Process::run(const std::vector<std::string> &argv)
{
    return run(argv, Options{});
}

ProcessResult Process::run(const std::vector<std::string> &argv, const Options &options)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the started program, which could otherwise
    // hold its own stdin open; the dup2 copies on 0, 1 and 2 don't carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    const ChildCommand command(argv, options);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        execChild(command);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    ProcessResult result;
    size_t written = 0;
    int inFd = in[1];
    // Without input the child meets the end of file on stdin at once.
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    // Both outputs are watched together, so a program that fills one pipe while the other is
    // silent doesn't stall. The loop ends when both are closed, so a grandchild that still holds
    // one keeps it going up to the timeout.
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // What was read so far is kept in the result; a child ended by this kill gives exit code
        // 137.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        // poll skips negative descriptors and reports no events for them, so a closed stream keeps
        // its slot and the indexes stay fixed.
        fds[0].fd = outOpen ? out[0] : -1;
        fds[1].fd = errOpen ? err[0] : -1;
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come with data still in the pipe, so it leads to a read as well; only
            // a read that gives nothing closes the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n <= 0 || written == options.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0)
        ::close(inFd);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    // Collects the child so that it doesn't stay a zombie, and tries again when a signal
    // interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = decodeStatus(status);
    return result;
}

Process::Process(const std::vector<std::string> &argv, const Options &options,
                 const std::string &stdoutFile, const std::string &stderrFile)
{
    const ChildCommand command(argv, options);
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (m_pid == 0) {
        // Either call makes the child leader of a process group of its own, so Ctrl+C in the
        // test's terminal doesn't reach it.
        if (!options.newSession || ::setsid() < 0)
            ::setpgid(0, 0);
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        // An empty name leaves the inherited stream in place. Appending lets both streams share
        // one file without overwriting each other.
        if (!stdoutFile.empty()) {
            const int fd = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
        }
        if (!stderrFile.empty()) {
            const int fd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 2);
        }
        execChild(command);
    }
}

Process::~Process()
{
    if (m_pid > 0 && !m_exitCode)
        stop(SIGTERM);
}

bool Process::running()
{
    return !wait(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    // waitpid gives a child's status only once, and the system may reuse the pid afterwards.
    if (m_exitCode)
        return m_exitCode;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exitCode = decodeStatus(status);
            return m_exitCode;
        }
        // Reached, for example, when the child was already collected elsewhere; -1 then stands for
        // the unknown code.
        if (r < 0 && errno != EINTR)
            return m_exitCode = -1;
        // Checked after waitpid, so a timeout of 0, as running() uses, still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Process::stop(int signal, std::chrono::milliseconds grace)
{
    if (m_exitCode)
        return *m_exitCode;
    ::kill(m_pid, signal);
    // The program gets the grace period to end in its own way before SIGKILL, which it can't
    // catch.
    if (auto code = wait(grace))
        return *code;
    ::kill(m_pid, SIGKILL);
    return *wait(std::chrono::seconds(30));
}

std::optional<long> processStatusKiB(pid_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = field + ":";
    for (std::string line; std::getline(status, line);) {
        // For the field VmRSS, a line "VmRSS:   5120 kB" gives 5120: stol skips the leading blanks
        // and stops at the unit.
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    // Also reached when the process is gone, as the file then doesn't open and the loop body never
    // runs.
    return std::nullopt;
}

}  // namespace TestSupport
