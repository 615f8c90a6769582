// lw-test-app: an application for the runtime manager's tests. Records its arguments, environment and
// open descriptors in "<dir>/<pid>.rec", then waits for a signal.
//   lw-test-app <dir> [--ignore-term] [--fork]... [--child-oom-adj=N] [more arguments]
// Each --fork starts one more child; children get the OOM score adjustment N and are reaped at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    bool ignoreTerm = false;
    int forks = 0;
    const char *childOomAdjustment = nullptr;
    for (int i = 2; i < argc; ++i) {
        ignoreTerm |= std::strcmp(argv[i], "--ignore-term") == 0;
        forks += std::strcmp(argv[i], "--fork") == 0;
        if (std::strncmp(argv[i], "--child-oom-adj=", 16) == 0)
            childOomAdjustment = argv[i] + 16;
    }
    if (ignoreTerm)
        ::signal(SIGTERM, SIG_IGN);

    const std::string path = std::string(argv[1]) + "/" + std::to_string(::getpid()) + ".rec";
    const std::string temporary = path + ".tmp";
    FILE *out = std::fopen(temporary.c_str(), "w");
    if (!out)
        return 1;
    const int outFd = ::fileno(out);
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "arg:%s\n", argv[i]);
    for (char **entry = environ; *entry; ++entry)
        std::fprintf(out, "env:%s\n", *entry);
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        const int listFd = ::dirfd(fds);
        while (dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            if (fd == listFd || fd == outFd)
                continue;
            char target[512] = {};
            const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
            (void)!::readlink(link.c_str(), target, sizeof target - 1);
            std::fprintf(out, "fd:%d:%s\n", fd, target);
        }
        ::closedir(fds);
    }
    // A task's inherited socket: whether it listens, and where.
    if (const char *taskFd = std::getenv("TALVOR_TASK_FD")) {
        const int fd = std::atoi(taskFd);
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_un address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &addressLength) == 0)
            std::fprintf(out, "taskfd:%d:%s\n", listening, address.sun_path);
    }
    if (forks > 0)
        ::signal(SIGCHLD, SIG_IGN);
    for (int i = 0; i < forks; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
            if (FILE *adjustment = childOomAdjustment ? std::fopen("/proc/self/oom_score_adj", "w") : nullptr) {
                std::fputs(childOomAdjustment, adjustment);
                std::fclose(adjustment);
            }
            for (;;)
                ::pause();
        }
        std::fprintf(out, "child:%d\n", child);
    }
    std::fclose(out);
    // The record appears whole or not at all.
    ::rename(temporary.c_str(), path.c_str());
    for (;;)
        ::pause();
}
