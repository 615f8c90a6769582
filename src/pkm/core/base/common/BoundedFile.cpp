/*
 * Reads a whole file into memory under a size limit, giving either its bytes or no value and a
 * reason. The file is opened first and the type and size checks are made on the open descriptor,
 * so the file checked is the file read, even if the path is replaced meanwhile. The content is
 * then collected in chunks until end of file.
 */
#include "common/BoundedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Common {

namespace {

std::nullopt_t fail(std::string *error, std::string reason)
{
    if (error)
        *error = std::move(reason);
    return std::nullopt;
}

std::string tooLarge(std::size_t maxBytes)
{
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

} // namespace

std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes, Links links,
                                           std::string *error)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return fail(error, std::strerror(errno));
    // Closes the descriptor on every return below; the failure reasons are built from errno before
    // that close can change it.
    const Closer closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail(error, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return fail(error, "not a regular file");
    if (static_cast<std::size_t>(status.st_size) > maxBytes)
        return fail(error, tooLarge(maxBytes));
    std::string content;
    content.reserve(static_cast<std::size_t>(status.st_size) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(error, std::strerror(errno));
        if (count == 0)
            return content;
        // The file can grow after fstat, and some files, such as those under /proc, report size 0,
        // so the limit is applied to the bytes received too. With a limit of 10, 10 bytes pass and
        // 11 fail.
        if (content.size() + static_cast<std::size_t>(count) > maxBytes)
            return fail(error, tooLarge(maxBytes));
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace Common
