// journal-bench-flush append|overwrite FILE RECORDS SIZE: the floor of a durable log, RECORDS
// records of SIZE bytes each made durable before the next: "append" writes them to the end of a new
// file with write() and fsync(), "overwrite" writes them into a file of the journal's kind,
// allocated beforehand, with pwrite() and fdatasync() (one flush of the journal's). Prints the wall
// time in microseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: journal-bench-flush append|overwrite FILE RECORDS SIZE\n");
        return 2;
    }
    const bool append = std::strcmp(argv[1], "append") == 0;
    const long records = std::atol(argv[3]);
    const long size = std::atol(argv[4]);
    const std::vector<char> record(static_cast<std::size_t>(size), 'r');
    const int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (!append && (posix_fallocate(fd, 0, records * size) != 0 || fsync(fd) != 0))) {
        std::perror("journal-bench-flush");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < records; ++i) {
        const bool ok = append ? write(fd, record.data(), record.size()) == size && fsync(fd) == 0
                               : pwrite(fd, record.data(), record.size(), i * size) == size && fdatasync(fd) == 0;
        if (!ok) {
            std::perror("journal-bench-flush");
            return 1;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    close(fd);
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return 0;
}
