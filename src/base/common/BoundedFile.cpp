/*
 * Reads regular files under a size limit, through an Opened object that opens the path, classifies
 * what it found and closes the descriptor at the end of its scope. Both readers ask it for one
 * byte more than the limit, so that the extra byte reveals a file that is too large. They differ
 * in what follows: one refuses such a file, the other cuts it and marks it as truncated.
 */
#include "common/BoundedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Common {

namespace {

// Returns nullopt so that a caller can store the reason and leave in one statement; a null `error`
// drops the reason.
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

/// An open regular file, or why there is none.
struct Opened {
    int fd = -1;
    FilePrefix::Status status = FilePrefix::Status::Failed;
    std::string error;
    off_t size = 0;

    Opened(const std::string &path, Links links)
    {
        // Non-blocking, so that opening a FIFO does not wait for a writer.
        const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
        // O_NOFOLLOW concerns only the last component of the path; links among its directories are
        // still followed.
        fd = ::open(path.c_str(), flags);
        struct stat information {};
        // Asking the descriptor, not the path, ensures that the file checked is the one read
        // later.
        if (fd < 0 || ::fstat(fd, &information) != 0) {
            status = errno == ENOENT ? FilePrefix::Status::Missing : FilePrefix::Status::Failed;
            error = std::strerror(errno);
        } else if (!S_ISREG(information.st_mode)) {
            status = FilePrefix::Status::NotRegular;
            error = "not a regular file";
        } else {
            status = FilePrefix::Status::Read;
            size = information.st_size;
        }
    }
    // A copy would close the same descriptor twice.
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }

    /// Appends up to `limit` bytes of what is left to `content`; false with `error` set on failure.
    bool readUpTo(std::size_t limit, std::string &content)
    {
        char buffer[65536];
        while (content.size() < limit) {
            // The smaller of the two sizes keeps `content` from ever growing past `limit`.
            const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                error = std::strerror(errno);
                return false;
            }
            if (count == 0)
                break;
            content.append(buffer, static_cast<std::size_t>(count));
        }
        return true;
    }
};

} // namespace

std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes, Links links,
                                           std::string *error)
{
    Opened file(path, links);
    if (file.status != FilePrefix::Status::Read)
        return fail(error, file.error);
    // Refuses by the reported size before anything is allocated or read.
    if (static_cast<std::size_t>(file.size) > maxBytes)
        return fail(error, tooLarge(maxBytes));
    std::string content;
    content.reserve(static_cast<std::size_t>(file.size) + 1);
    // One byte past the limit tells a file that grew past it.
    if (!file.readUpTo(maxBytes + 1, content))
        return fail(error, file.error);
    // With a limit of 10, up to 11 bytes are read: 10 fit, 11 are refused.
    if (content.size() > maxBytes)
        return fail(error, tooLarge(maxBytes));
    return content;
}

FilePrefix readRegularFilePrefix(const std::string &path, std::size_t maxBytes, Links links)
{
    Opened file(path, links);
    FilePrefix prefix;
    prefix.status = file.status;
    // Bytes that arrived before a failed read stay in the prefix.
    if (file.status == FilePrefix::Status::Read && !file.readUpTo(maxBytes + 1, prefix.bytes))
        prefix.status = FilePrefix::Status::Failed;
    prefix.error = file.error;
    // With a limit of 4, a file of 10 bytes yields 5 here and is cut to 4; a file of exactly 4 is
    // not truncated.
    if (prefix.bytes.size() > maxBytes) {
        prefix.truncated = true;
        prefix.bytes.resize(maxBytes);
    }
    return prefix;
}

} // namespace Common
