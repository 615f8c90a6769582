#include "database/ConfinedTree.h"

#include "common/Error.h"
#include "common/Fs.h"
#include "common/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

[[noreturn]] void fail(const std::string &message)
{
    throw Common::Error(Common::make_error_code(Common::ErrorCode::Filesystem), message);
}

[[noreturn]] void failWithErrno(const std::string &message)
{
    Common::Log(Common::LogLevel::Error) << std::strerror(errno);
    fail(message);
}

} // namespace

class ConfinedTree::Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

ConfinedTree::ConfinedTree(fs::path base)
    : m_base(base.lexically_normal())
{
    if (!m_base.has_filename() && m_base.has_relative_path())
        m_base = m_base.parent_path();
}

bool ConfinedTree::exists(const fs::path &path) const
{
    if (m_base.empty())
        return Common::Fs::exists(path);
    const auto elements = elementsOf(path);
    const Descriptor parent = openDirectory(elements, elements.size() - 1, false);
    if (!parent.valid())
        return false;
    struct stat status {};
    if (::fstatat(parent.get(), elements.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        failWithErrno("Couldn't check the existence of " + path.string());
    return false;
}

void ConfinedTree::createDirectories(const fs::path &path) const
{
    if (m_base.empty())
        return Common::Fs::createDirectories(path);
    const auto elements = elementsOf(path);
    openDirectory(elements, elements.size(), true);
}

void ConfinedTree::move(const fs::path &from, const fs::path &to) const
{
    if (m_base.empty())
        return Common::Fs::move(from, to);
    const std::string failure = "Couldn't move " + from.string() + " to " + to.string();
    const auto source = elementsOf(from);
    const auto destination = elementsOf(to);
    const Descriptor sourceParent = openDirectory(source, source.size() - 1, false);
    if (!sourceParent.valid())
        fail(failure);
    const Descriptor destinationParent = openDirectory(destination, destination.size() - 1, true);
    if (::renameat(sourceParent.get(), source.back().c_str(), destinationParent.get(), destination.back().c_str()) != 0)
        failWithErrno(failure);
}

// The path's elements below the base; the base itself and anything outside it are no entries of
// the tree, and ".." could lead out of it.
std::vector<std::string> ConfinedTree::elementsOf(const fs::path &path) const
{
    const fs::path relative = path.lexically_normal().lexically_relative(m_base);
    std::vector<std::string> elements;
    for (const auto &element : relative) {
        if (element == "..")
            fail("Path " + path.string() + " lies outside " + m_base.string());
        if (!element.empty() && element != ".")
            elements.push_back(element.string());
    }
    if (relative.empty() || elements.empty())
        fail("Path " + path.string() + " lies outside " + m_base.string());
    return elements;
}

ConfinedTree::Descriptor ConfinedTree::openDirectory(const std::vector<std::string> &elements, size_t count,
                                                     bool create) const
{
    Descriptor directory(::open(m_base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() && errno == ENOENT && !create)
        return Descriptor();
    if (!directory.valid())
        failWithErrno("Couldn't open directory " + m_base.string());
    fs::path reached = m_base;
    for (size_t i = 0; i < count; ++i) {
        const char *name = elements[i].c_str();
        reached /= elements[i];
        if (create && ::mkdirat(directory.get(), name, 0777) != 0 && errno != EEXIST)
            failWithErrno("Couldn't create directory: " + reached.string());
        Descriptor next(::openat(directory.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && !create)
            return Descriptor();
        if (!next.valid()) {
            struct stat status {};
            if (::fstatat(directory.get(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
                fail("Refusing to follow the symbolic link " + reached.string());
            failWithErrno("Couldn't open directory " + reached.string());
        }
        directory = std::move(next);
    }
    return directory;
}

} // namespace Core::PKM
