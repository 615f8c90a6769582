#include "standin/Detached.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform::StandIn {

namespace {

// Everything the children use is made before the fork: after it, only calls that are safe in a
// copy of a threaded process.
std::vector<char *> pointers(const std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (const std::string &text : texts)
        result.push_back(const_cast<char *>(text.c_str()));
    result.push_back(nullptr);
    return result;
}

bool start(const std::vector<std::string> &argv, char *const *variables)
{
    if (argv.empty())
        return false;
    std::vector<char *> arguments = pointers(argv);
    sigset_t none;
    sigemptyset(&none);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child == 0) {
        ::close(ready[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execve(arguments[0], arguments.data(), variables);
            // The pipe closes with the program's start; a failed one says so through it.
            const char failed = 1;
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &failed, 1);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(ready[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    char failed = 0;
    ssize_t got = 0;
    while ((got = ::read(ready[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

} // namespace

bool startDetached(const std::vector<std::string> &argv, const std::vector<std::string> &environment)
{
    return start(argv, pointers(environment).data());
}

bool startDetached(const std::vector<std::string> &argv)
{
    return start(argv, environ);
}

} // namespace Platform::StandIn
