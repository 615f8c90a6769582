/*
 * Reaches directories and files through open directory descriptors instead of full paths, so a
 * component renamed or replaced after it was entered cannot redirect later work. A walk starts at
 * open(), goes down one component at a time through step(), and ends in a directory whose
 * descriptor serves read(), replace() and remove(). Each object owns one descriptor, which moves
 * with it and is closed by the last holder. The path beside it serves for messages. Lookups report
 * a missing entry as nullopt or false, and other failures as exceptions.
 */
#include "core/SafeDirectory.h"

#include "core/UserId.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace Setguard::Core {
namespace {

// O_NOFOLLOW guards just the last component of a name, so these flags protect a step only together
// with checkName(), which lets no slash through.
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The default argument is evaluated at the call, so a call without a number reports the errno left
// by the system call before it. Callers pass a number where errno does not tell the reason.
[[noreturn]] void fail(const std::string &what, const fs::path &path, int error = errno)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// A file descriptor closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    // A copy would close the same descriptor number twice, and by then the number might belong to
    // another file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Leaves -1 behind, which the destructor skips; replace() uses this to close the file itself
    // and see the result.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Puts a dot before the name and a dot with eight random characters after it: "settings.json" may
// become ".settings.json.k3ZpQ0aB". Uniqueness is not promised, so the caller must create the file
// with O_EXCL and retry.
std::string temporaryName(const std::string &name)
{
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix = ".";
    // The array holds 62 characters and a terminating zero; subtracting 1 keeps the zero out of
    // the names.
    for (int i = 0; i < 8; ++i)
        suffix += letters[random() % (sizeof letters - 1)];
    return "." + name + suffix;
}

// write() may take fewer bytes than offered, so the rest is offered again: if 4 of 10 bytes are
// taken, the next call starts at offset 4 with 6. Empty content makes no call at all.
void writeAll(int fd, const std::string &content, const fs::path &path)
{
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 would repeat the loop without progress and sets no errno, hence EIO.
        if (count <= 0)
            fail("Failed to write", path, count < 0 ? errno : EIO);
        done += static_cast<std::size_t>(count);
    }
}

} // namespace

SafeDirectory::SafeDirectory(int fd, fs::path path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

SafeDirectory::SafeDirectory(SafeDirectory &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

SafeDirectory &SafeDirectory::operator=(SafeDirectory &&other) noexcept
{
    // Without this test a move to itself would close the descriptor it is meant to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

SafeDirectory::~SafeDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<SafeDirectory> SafeDirectory::open(const fs::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a missing directory is an ordinary answer; a path that names a file, or one without
    // access, throws.
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        fail("Failed to open directory", path);
    return SafeDirectory(fd, path);
}

std::optional<SafeDirectory> SafeDirectory::step(const std::string &name) const
{
    // Iterating a path can yield "..", "/" for an absolute path or an empty last component for
    // "a/b/"; all of these are refused here.
    checkName(name);
    const int fd = ::openat(m_fd, name.c_str(), DirectoryFlags);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        fail(errno == ELOOP ? "Refusing a symbolic link in place of a directory" : "Failed to open directory",
             m_path / name, errno == ELOOP ? ENOTDIR : errno);
    return SafeDirectory(fd, m_path / name);
}

std::optional<SafeDirectory> SafeDirectory::enter(const fs::path &relative) const
{
    std::optional<SafeDirectory> current;
    for (const auto &component : relative) {
        // The first round starts from this directory, later ones from the last one reached. The
        // step is finished before the assignment closes the descriptor it started from.
        current = (current ? *current : *this).step(component.string());
        if (!current)
            return std::nullopt;
    }
    // An empty path has no components, so the loop never ran; nullopt would wrongly say that
    // something is missing.
    if (!current)
        throw std::invalid_argument("Refusing an empty path below " + m_path.string());
    return current;
}

SafeDirectory SafeDirectory::enterOrCreate(const fs::path &relative, std::optional<uid_t> owner) const
{
    std::optional<SafeDirectory> current;
    for (const auto &component : relative) {
        const SafeDirectory &parent = current ? *current : *this;
        const std::string name = component.string();
        auto next = parent.step(name);
        if (!next) {
            // EEXIST means that the entry appeared after step() missed it, and the second step()
            // decides whether it is usable. The umask narrows the mode 0777.
            if (::mkdirat(parent.m_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
                fail("Failed to create directory", parent.m_path / name);
            // A directory created here may not be ours by the time it is opened: the walk opens
            // whatever is there without following links, and gives only that to the user.
            next = parent.step(name);
            if (!next)
                fail("Failed to open directory", parent.m_path / name, ENOENT);
            // Works on the opened descriptor, so the owner is set on the directory that was
            // entered, whatever its name leads to by now. Directories that the first step() found
            // are not touched.
            if (owner && ::fchown(next->m_fd, *owner, *owner) != 0)
                throw std::runtime_error("Failed to make the user with id " + signedText(*owner) +
                                         " the owner of the directory " + next->m_path.string());
        }
        // parent may refer to *current, so this must stay the last use of the round: it closes the
        // parent's descriptor.
        current = std::move(next);
    }
    if (!current)
        throw std::invalid_argument("Refusing an empty path below " + m_path.string());
    return std::move(*current);
}

void SafeDirectory::checkName(const std::string &name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("Refusing the name '" + name + "' below " + m_path.string());
}

std::optional<std::string> SafeDirectory::read(const std::string &name, std::size_t limit) const
{
    checkName(name);
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a fifo, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is checked afterwards on the
    // open descriptor, so what was checked is what gets read.
    Descriptor fd(::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd.get() < 0)
        fail(errno == ELOOP ? "Refusing a symbolic link in place of a file" : "Failed to open file", m_path / name,
             errno == ELOOP ? EINVAL : errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        fail("Failed to read file", m_path / name);
    if (!S_ISREG(status.st_mode))
        fail("Refusing what is not a regular file", m_path / name, EINVAL);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail("Failed to read file", m_path / name);
        if (count == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(count));
        // Counts the bytes really read, since a file can grow after fstat(). With a limit of 100,
        // a file of 100 bytes passes and one of 101 is refused.
        if (content.size() > limit)
            fail("Refusing a file larger than " + std::to_string(limit) + " bytes", m_path / name, EFBIG);
    }
}

void SafeDirectory::replace(const std::string &name, const std::string &content) const
{
    checkName(name);
    struct stat existing {};
    // Looks at the entry itself, so a symbolic link is seen as a link and refused below as not
    // regular.
    const bool exists = ::fstatat(m_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        fail("Failed to inspect file", m_path / name);
    if (exists && !S_ISREG(existing.st_mode))
        fail("Refusing to replace what is not a regular file", m_path / name, EINVAL);

    std::string temporary;
    int opened = -1;
    // Only a name already taken leads to another attempt; other errors throw at once, and 100
    // taken names in a row give up with EEXIST.
    for (int attempt = 0; attempt < 100 && opened < 0; ++attempt) {
        temporary = temporaryName(name);
        opened = ::openat(m_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (opened < 0 && errno != EEXIST)
            fail("Failed to create file", m_path / temporary);
    }
    if (opened < 0)
        fail("Failed to create file", m_path / temporary, EEXIST);
    Descriptor fd(opened);
    // From here on a temporary file exists, so any failure up to the rename must remove it before
    // the exception leaves.
    try {
        // Owner first: a change of owner clears the set-id bits that the mode then restores.
        if (exists && (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0 ||
                       ::fchmod(fd.get(), existing.st_mode & 07777) != 0))
            fail("Failed to keep owner and mode", m_path / name);
        writeAll(fd.get(), content, m_path / temporary);
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // a file with missing content.
        if (::fsync(fd.get()) != 0)
            fail("Failed to write", m_path / temporary);
        // close() can report a late write error, which a destructor would swallow. The descriptor
        // is released first so that it is not closed a second time.
        if (::close(fd.release()) != 0)
            fail("Failed to write", m_path / temporary);
        if (::renameat(m_fd, temporary.c_str(), m_fd, name.c_str()) != 0)
            fail("Failed to replace file", m_path / name);
    } catch (...) {
        ::unlinkat(m_fd, temporary.c_str(), 0);
        throw;
    }
    ::fsync(m_fd);
}

bool SafeDirectory::remove(const std::string &name) const
{
    checkName(name);
    struct stat existing {};
    // A link is examined itself, not its target, and so is refused below instead of deleted.
    if (::fstatat(m_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        fail("Failed to inspect file", m_path / name);
    }
    if (!S_ISREG(existing.st_mode))
        fail("Refusing to delete what is not a regular file", m_path / name, EINVAL);
    if (::unlinkat(m_fd, name.c_str(), 0) != 0) {
        // The file went away between the check and the deletion, which counts as if it had been
        // missing from the start.
        if (errno == ENOENT)
            return false;
        fail("Failed to delete file", m_path / name);
    }
    return true;
}

} // namespace Setguard::Core
