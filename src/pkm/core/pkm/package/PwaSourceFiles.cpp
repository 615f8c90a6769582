/*
 * Reads the icon and data tree of a web application as the given user and copies opened files to
 * new ones. listData keeps the data directory open in m_dataRoot and openData walks down again
 * from that descriptor, so listData has to run before openData. openPlain yields the descriptors
 * for both icon and data, and copyOpenedFile takes content, mode and attributes from such a
 * descriptor, so a path replaced in the meantime doesn't change what is copied. Failures are
 * thrown as Common::Error Filesystem, while an absent or non-plain icon comes back as nothing.
 */
#include "package/PwaSourceFiles.h"

#include "common/DisplayText.h"
#include "foundation/Error.h"
#include "common/Log.h"
#include "foundation/UserFileAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Common::FileDescriptor;

namespace Core::PKM {
namespace {

// The paths come from the caller (or lie below a folder the caller named).
std::string shown(const fs::path &path)
{
    return Common::displayText(path.string());
}

// Logs the system's reason at the level, then fails with the message.
[[noreturn]] void failWithReason(Common::LogLevel level, const fs::path &subject, int error, const std::string &message)
{
    // The error number comes in as a parameter because logging may change errno. The reason goes
    // to the log and is not part of the thrown message.
    Common::Log(level) << shown(subject) << ": " << std::strerror(error);
    throwError(Common::ErrorCode::Filesystem, message);
}

// One execute bit for owner, group or others is enough to rule a file out: 0644 & 0111 is 0, while
// 0744 & 0111 leaves 0100.
bool isPlain(const struct stat &status)
{
    return S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0;
}

// Inode numbers are unique only within one device, so both values have to match.
bool sameFile(const struct stat &left, const struct stat &right)
{
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

// The plain file `name` of the directory, opened without following a link: nothing when no plain
// file stands there. The type is checked before opening (so that no device or pipe is opened) and
// again on the descriptor.
std::optional<FileDescriptor> openPlain(int directory, const char *name, const fs::path &path)
{
    struct stat before {};
    if (::fstatat(directory, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        failWithReason(Common::LogLevel::Error, path, errno, "Couldn't read file: " + shown(path));
    }
    if (!isPlain(before))
        return std::nullopt;
    // The flags cover a name replaced since the check above: a link makes the open fail with
    // ELOOP, and a pipe can't block it.
    FileDescriptor file(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT || errno == ELOOP)
            return std::nullopt;
        failWithReason(Common::LogLevel::Error, path, errno, "Couldn't read file: " + shown(path));
    }
    struct stat after {};
    // A different device or inode means the name was replaced between check and open; that counts
    // as no plain file and is not an error.
    if (::fstat(file.get(), &after) != 0 || !isPlain(after) || !sameFile(before, after))
        return std::nullopt;
    return file;
}

struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

// Walks a tree depth first, with list and add calling each other for nested directories. Both
// members are references, so the root path and the entry vector have to outlive the lister. Each
// nested level keeps two descriptors open, the child directory and the copy its stream reads, so
// depth is bounded by the descriptor limit.
class TreeLister {
public:
    TreeLister(const fs::path &root, std::vector<PwaSourceFiles::DataEntry> &entries)
        : m_root(root)
        , m_entries(entries)
    {
    }

    void list(int directory, const fs::path &relative)
    {
        const fs::path path = m_root / relative;
        // The stream owns the copy once it is made; before, the copy is closed here.
        const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
        // closedir closes the stream's descriptor, so the stream gets a copy and the caller's
        // descriptor stays usable for fstatat, openat and later openData calls. A copy shares its
        // read position with the original, hence the rewind before reading.
        std::unique_ptr<DIR, DirectoryCloser> stream(copy >= 0 ? ::fdopendir(copy) : nullptr);
        if (!stream) {
            // close may overwrite errno, which failAt reads, so the value is put back before the
            // call.
            const int error = errno;
            if (copy >= 0)
                ::close(copy);
            errno = error;
            failAt(path);
        }
        ::rewinddir(stream.get());
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared before each call, since add may leave an old value behind.
        errno = 0;
        while (const dirent *entry = ::readdir(stream.get())) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                add(directory, entry->d_name, relative / entry->d_name);
            errno = 0;
        }
        if (errno != 0)
            failAt(path);
    }

private:
    void add(int directory, const char *name, const fs::path &relative)
    {
        const fs::path path = m_root / relative;
        struct stat status {};
        if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            failAt(path);
        // The entry is recorded before any descent, which puts a directory ahead of its content.
        // The status is that of a link itself, so a link to a plain file is still listed as not
        // plain.
        m_entries.push_back({path, relative, isPlain(status)});
        if (S_ISLNK(status.st_mode)) {
            // A link is never followed into; only a dangling one fails the listing.
            struct stat target {};
            if (::fstatat(directory, name, &target, 0) != 0 && errno == ENOENT)
                failAt(path);
        } else if (S_ISDIR(status.st_mode)) {
            // If the directory was replaced by a link after the status call, O_NOFOLLOW makes this
            // fail instead of leading out of the tree.
            const FileDescriptor child(::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid())
                failAt(path);
            list(child.get(), relative);
        }
    }

    // Reads errno, so it has to be called right after the failing call. The log names the entry
    // that failed, the message names the root.
    [[noreturn]] void failAt(const fs::path &path) const
    {
        failWithReason(Common::LogLevel::Error, path, errno, "Couldn't read directory: " + shown(m_root));
    }

    const fs::path &m_root;
    std::vector<PwaSourceFiles::DataEntry> &m_entries;
};

// The kernel's block of NUL-terminated attribute names.
std::string extendedAttributeNames(int fd, const fs::path &path)
{
    // The first call asks for the size, the second fills the buffer. A list that grew in between
    // fails with ERANGE and throws; one that shrank is cut by the resize. Size 0 skips the second
    // call, which would otherwise be another size query.
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
        throwError(Common::ErrorCode::Filesystem, "Couldn't retrieve size of extended attributes: " + shown(path));
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t read = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (read < 0)
        throwError(Common::ErrorCode::Filesystem, "Couldn't retrieve extended attributes: " + shown(path));
    names.resize(static_cast<size_t>(read));
    return names;
}

// Uses the same two calls as extendedAttributeNames, with the same outcome when the value changes
// size in between.
std::string extendedAttribute(int fd, const std::string &name, const fs::path &path)
{
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0)
        throwError(Common::ErrorCode::Filesystem, "Couldn't retrieve size of " + Common::displayText(name) + " extended attribute: " + shown(path));
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t read = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (read < 0)
        throwError(Common::ErrorCode::Filesystem, "Couldn't retrieve " + Common::displayText(name) + " extended attribute: " + shown(path));
    value.resize(static_cast<size_t>(read));
    return value;
}

void copyExtendedAttributes(int from, int to, const fs::path &fromPath, const fs::path &toPath)
{
    const std::string names = extendedAttributeNames(from, fromPath);
    // Steps over one name and its NUL at a time: for "user.a" and "user.bc" the block has 15
    // bytes, and begin goes 0, 7, 15.
    for (size_t begin = 0; begin < names.size();) {
        const std::string name = names.c_str() + begin;
        begin += name.size() + 1;
        const std::string value = extendedAttribute(from, name, fromPath);
        // As everywhere in the package manager, an empty attribute is not written.
        if (!value.empty() && ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            throwError(Common::ErrorCode::Filesystem, "Couldn't attach " + Common::displayText(name) + " extended attribute to " + toPath.string());
    }
}

// Returns false with errno still set by the failed read or write, which the caller logs.
bool copyContent(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR)
                return false;
            // A short write moves on by what was taken: of 65536 bytes, a write of 40000 leaves
            // 25536 for the next round. An interrupted write gives -1, counts as 0 and is
            // repeated.
            done += std::max<ssize_t>(put, 0);
        }
    }
}

} // namespace

PwaSourceFiles::PwaSourceFiles(uint32_t userId)
    : m_userId(userId)
{
}

std::optional<FileDescriptor> PwaSourceFiles::openIcon(const fs::path &path) const
{
    const Common::UserFileAccess access(m_userId);
    return openPlain(AT_FDCWD, path.c_str(), path);
}

std::vector<PwaSourceFiles::DataEntry> PwaSourceFiles::listData(const fs::path &directory)
{
    const Common::UserFileAccess access(m_userId);
    // A further call replaces the root, and entries of an earlier listing would then be looked up
    // below the new one.
    m_dataRoot = FileDescriptor(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_dataRoot.valid())
        failWithReason(Common::LogLevel::Error, directory, errno, "Couldn't read directory: " + shown(directory));
    std::vector<DataEntry> entries;
    TreeLister(directory, entries).list(m_dataRoot.get(), {});
    return entries;
}

FileDescriptor PwaSourceFiles::openData(const DataEntry &entry) const
{
    const Common::UserFileAccess access(m_userId);
    const fs::path &path = entry.path;
    const fs::path &relative = entry.relative;
    const std::string notPlain = "Attempt to copy file, but " + shown(path) + " is not regular file";
    FileDescriptor directory;
    int at = m_dataRoot.get();
    // For "a/b/c.txt" this opens a from the root, b from a, and then c.txt from b as a plain file,
    // so a link put in place of any component is refused.
    for (auto step = relative.begin(); step != relative.end(); ++step) {
        if (std::next(step) == relative.end()) {
            auto file = openPlain(at, step->c_str(), path);
            if (!file)
                throwError(Common::ErrorCode::Filesystem, notPlain);
            return std::move(*file);
        }
        // The next directory is opened before the assignment replaces the previous one, on which
        // `at` still depends.
        directory = FileDescriptor(::openat(at, step->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory.valid())
            failWithReason(Common::LogLevel::Error, path, errno, notPlain);
        at = directory.get();
    }
    // Reached only for an empty relative path, which has no component to open.
    throwError(Common::ErrorCode::Filesystem, notPlain);
}

void copyOpenedFile(const FileDescriptor &source, const fs::path &from, const fs::path &to)
{
    const std::string failure = "Coulnd't copy file " + shown(from) + " to " + to.string();
    struct stat status {};
    if (::fstat(source.get(), &status) != 0)
        failWithReason(Common::LogLevel::Warning, from, errno, failure);
    // O_EXCL refuses an existing target. This stands outside the try block, so the unlink below
    // can't remove a file that this call didn't create.
    const FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid())
        failWithReason(Common::LogLevel::Warning, to, errno, failure);
    try {
        // The mode is set after the content, so the file stays at 0600 or less while it is being
        // filled. The mask 0777 drops set-user-ID, set-group-ID and sticky bits, and fchmod is not
        // subject to the umask.
        if (!copyContent(source.get(), target.get()) || ::fchmod(target.get(), status.st_mode & 0777) != 0)
            failWithReason(Common::LogLevel::Warning, to, errno, failure);
        copyExtendedAttributes(source.get(), target.get(), from, to);
    } catch (const Common::Error &) {
        ::unlink(to.c_str());
        throw;
    }
}

} // namespace Core::PKM
