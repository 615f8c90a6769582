// lw-test-app: an application for the runtime manager's tests. Records its arguments, environment and
// open descriptors in "<dir>/<pid>.rec", then waits for a signal.
//   lw-test-app <dir> [--ignore-term] [--fork] [more arguments]
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <signal.h>
#include <string>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    bool ignoreTerm = false;
    bool forkChild = false;
    for (int i = 2; i < argc; ++i) {
        ignoreTerm |= std::strcmp(argv[i], "--ignore-term") == 0;
        forkChild |= std::strcmp(argv[i], "--fork") == 0;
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
    if (forkChild) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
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
