/*
 * Performs existence checks, directory creation, moves and recursive removal on paths that must
 * lie below a base directory. Each operation first splits its path into names with elementsOf(),
 * then openDirectory() walks those names from the base one descriptor at a time, refusing symbolic
 * links. The final system call takes the parent's descriptor and a single name, so the full path
 * is not resolved again. With an empty base there is no confinement, and the calls go straight to
 * Common::Fs.
 */
#include "database/ConfinedTree.h"

#include "foundation/Error.h"
#include "common/FileDescriptor.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

// The system's reason goes only to the log; the thrown error carries just the caller's message. It
// reads errno, so it is meant for use after a failed system call.
[[noreturn]] void failWithErrno(const std::string &message)
{
    Common::Log(Common::LogLevel::Error) << std::strerror(errno);
    throwError(Common::ErrorCode::Filesystem, message);
}

// Removes the entry `name` of the directory, descending through directories opened without
// following links, so that no entry swapped for a link on the way leads elsewhere.
void removeEntry(int parent, const std::string &name, const fs::path &shown)
{
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, here and at the final unlinkat.
        if (errno == ENOENT)
            return;
        failWithErrno("Couldn't remove " + shown.string());
    }
    if (S_ISDIR(status.st_mode)) {
        const int descriptor = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            failWithErrno("Couldn't open directory " + shown.string());
        // On success the stream owns the descriptor and closedir closes it; only when fdopendir
        // fails must it be closed by hand.
        DIR *directory = ::fdopendir(descriptor);
        if (!directory) {
            ::close(descriptor);
            failWithErrno("Couldn't open directory " + shown.string());
        }
        const std::unique_ptr<DIR, int (*)(DIR *)> closer(directory, ::closedir);
        // Names are collected before anything is deleted, because what readdir returns for a
        // directory changed during the scan is unspecified.
        std::vector<std::string> children;
        while (const dirent *entry = ::readdir(directory)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..")
                children.push_back(child);
        }
        // The stream stays open while the children are removed, so a nested tree uses one open
        // descriptor per level.
        for (const auto &child : children)
            removeEntry(::dirfd(directory), child, shown / child);
    }
    // The status describes the entry itself, so a link to a directory is not S_ISDIR: it is
    // unlinked and its target is left alone. A real directory needs AT_REMOVEDIR and is empty by
    // now.
    const int flags = S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent, name.c_str(), flags) != 0 && errno != ENOENT)
        failWithErrno("Couldn't remove " + shown.string());
}

} // namespace

ConfinedTree::ConfinedTree(fs::path base)
    : m_base(base.lexically_normal())
{
    // Drops a trailing slash: "/srv/app/" becomes "/srv/app". The root "/" has no relative part
    // and stays as it is.
    if (!m_base.has_filename() && m_base.has_relative_path())
        m_base = m_base.parent_path();
}

bool ConfinedTree::exists(const fs::path &path) const
{
    if (m_base.empty())
        return Common::Fs::exists(path);
    const auto elements = elementsOf(path);
    // Opens only the parent. elementsOf() throws rather than return an empty list, so size() - 1
    // and back() are valid here and in the other operations.
    const Common::FileDescriptor parent = openDirectory(elements, elements.size() - 1, false);
    if (!parent.valid())
        return false;
    struct stat status {};
    // The last name is not followed, so a link counts as existing even when its target is missing.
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
    // The walk itself creates the directories, including the last element, so the returned
    // descriptor is not needed.
    openDirectory(elements, elements.size(), true);
}

void ConfinedTree::move(const fs::path &from, const fs::path &to) const
{
    if (m_base.empty())
        return Common::Fs::move(from, to);
    const std::string failure = "Couldn't move " + from.string() + " to " + to.string();
    const auto source = elementsOf(from);
    const auto destination = elementsOf(to);
    // The source parent is opened before the destination's is created, so a missing source
    // directory fails without leaving new directories behind.
    const Common::FileDescriptor sourceParent = openDirectory(source, source.size() - 1, false);
    if (!sourceParent.valid())
        throwError(Common::ErrorCode::Filesystem, failure);
    const Common::FileDescriptor destinationParent = openDirectory(destination, destination.size() - 1, true);
    // renameat cannot cross file systems; such a move fails and throws.
    if (::renameat(sourceParent.get(), source.back().c_str(), destinationParent.get(), destination.back().c_str()) != 0)
        failWithErrno(failure);
}

void ConfinedTree::removeAll(const fs::path &path) const
{
    if (m_base.empty())
        return Common::Fs::removeAll(path);
    const auto elements = elementsOf(path);
    const Common::FileDescriptor parent = openDirectory(elements, elements.size() - 1, false);
    // An invalid descriptor means a parent directory is missing, so there is nothing to remove.
    if (parent.valid())
        removeEntry(parent.get(), elements.back(), path);
}

// The path's elements below the base; the base itself and anything outside it are no entries of
// the tree, and ".." could lead out of it.
std::vector<std::string> ConfinedTree::elementsOf(const fs::path &path) const
{
    // This is purely textual. With base "/srv/app", "/srv/app/a/../b/" gives just "b",
    // "/srv/app/../x" gives "../x" and is refused, and the base itself gives "." and ends with no
    // elements. A relative path against an absolute base gives an empty result, refused as well.
    const fs::path relative = path.lexically_normal().lexically_relative(m_base);
    std::vector<std::string> elements;
    for (const auto &element : relative) {
        if (element == "..")
            throwError(Common::ErrorCode::Filesystem, "Path " + path.string() + " lies outside " + m_base.string());
        if (!element.empty() && element != ".")
            elements.push_back(element.string());
    }
    if (relative.empty() || elements.empty())
        throwError(Common::ErrorCode::Filesystem, "Path " + path.string() + " lies outside " + m_base.string());
    return elements;
}

// Opens the directory reached by the first count elements; zero gives the base. An invalid
// descriptor is returned only when a directory is missing and create is false; other failures
// throw.
Common::FileDescriptor ConfinedTree::openDirectory(const std::vector<std::string> &elements, size_t count,
                                                   bool create) const
{
    // The base is opened as given, so links within its own path are followed, and it must already
    // exist even when create is true. O_PATH is enough because the descriptor only anchors later
    // calls.
    Common::FileDescriptor directory(::open(m_base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() && errno == ENOENT && !create)
        return Common::FileDescriptor();
    if (!directory.valid())
        failWithErrno("Couldn't open directory " + m_base.string());
    fs::path reached = m_base;
    for (size_t i = 0; i < count; ++i) {
        const char *name = elements[i].c_str();
        reached /= elements[i];
        // EEXIST may also mean a file or a link has that name; the openat below accepts only a
        // real directory.
        if (create && ::mkdirat(directory.get(), name, 0777) != 0 && errno != EEXIST)
            failWithErrno("Couldn't create directory: " + reached.string());
        Common::FileDescriptor next(::openat(directory.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && !create)
            return Common::FileDescriptor();
        if (!next.valid()) {
            // Looks again only to choose the clearer message for a link; both ways out throw.
            struct stat status {};
            if (::fstatat(directory.get(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
                throwError(Common::ErrorCode::Filesystem, "Refusing to follow the symbolic link " + reached.string());
            failWithErrno("Couldn't open directory " + reached.string());
        }
        directory = std::move(next);
    }
    return directory;
}

} // namespace Core::PKM
