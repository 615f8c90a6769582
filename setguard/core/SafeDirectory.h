#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Setguard::Core {

/// An open directory through which files are read, replaced and deleted by name only. Directories
/// that users own are entered from one the daemon trusts, one component at a time, never through a
/// symbolic link, and only regular files are accepted in them: a link planted there cannot make
/// the daemon read, write or delete anything elsewhere. Failures are
/// std::filesystem::filesystem_error naming the path.
class SafeDirectory {
public:
    SafeDirectory(SafeDirectory &&other) noexcept;
    SafeDirectory &operator=(SafeDirectory &&other) noexcept;
    SafeDirectory(const SafeDirectory &) = delete;
    SafeDirectory &operator=(const SafeDirectory &) = delete;
    ~SafeDirectory();

    /// The directory at a path the daemon trusts (links in it are followed); nullopt when missing.
    static std::optional<SafeDirectory> open(const std::filesystem::path &path);

    /// The directory `relative` below this one, entered without following links; nullopt when
    /// a component is missing.
    std::optional<SafeDirectory> enter(const std::filesystem::path &relative) const;
    /// The same, creating missing components, each given to `owner` (user and group) when set.
    SafeDirectory enterOrCreate(const std::filesystem::path &relative, std::optional<uid_t> owner) const;

    /// The content of a regular file of at most `limit` bytes; nullopt when there is no such entry.
    std::optional<std::string> read(const std::string &name, std::size_t limit) const;
    /// Replaces the file as a whole through a new file renamed over it, so that it is never seen
    /// half-written; an existing file keeps its owner and mode, a new one belongs to the daemon.
    void replace(const std::string &name, const std::string &content) const;
    /// Deletes a regular file; false when there is no such entry.
    bool remove(const std::string &name) const;

    const std::filesystem::path &path() const { return m_path; }

private:
    SafeDirectory(int fd, std::filesystem::path path);
    std::optional<SafeDirectory> step(const std::string &name) const;
    void checkName(const std::string &name) const;

    int m_fd = -1;
    std::filesystem::path m_path;
};

} // namespace Setguard::Core
