#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Common {

/// How the readers treat a symbolic link at the path itself.
enum class Links { Follow, Refuse };

/// The whole content of the regular file at `path`, read without ever waiting on it and up to
/// `maxBytes`, so that a FIFO, a device such as /dev/zero or a huge file named by outside input
/// costs neither an event loop nor memory. None, with the reason in `error` when given, when it
/// cannot be opened, is no regular file (or a link that `links` refuses), or holds more than
/// `maxBytes`, also when it grows past them while being read (files of the process file system tell
/// no size up front).
std::optional<std::string> readRegularFile(const std::string &path, std::size_t maxBytes, Links links,
                                           std::string *error = nullptr);

/// What readRegularFilePrefix found.
struct FilePrefix {
    enum class Status { Read, Missing, NotRegular, Failed };
    Status status = Status::Failed;
    /// At most the limit's bytes of the file's start.
    std::string bytes;
    /// The file holds more than the limit.
    bool truncated = false;
    /// Why it was not read.
    std::string error;
};

/// The first `maxBytes` bytes of the regular file at `path`, read as readRegularFile reads, for
/// readers that take what fits and need to tell a missing file from one they cannot read.
FilePrefix readRegularFilePrefix(const std::string &path, std::size_t maxBytes, Links links = Links::Follow);

} // namespace Common
