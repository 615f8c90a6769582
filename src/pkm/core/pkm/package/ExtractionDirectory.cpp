/*
 * Creates a package's directories, files and links below one root directory. Each relative path is
 * first split into plain names by componentsOf, then walked one name at a time from the root's
 * descriptor without following links, so an entry made earlier by the package cannot lead a later
 * one elsewhere. The last directory opened is kept in m_open under the name m_openPath, which
 * spares a new walk for neighbouring files. Directories already seen are noted in m_existing. The
 * methods are const but still update these three members.
 */
#include "package/ExtractionDirectory.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"
#include "common/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno, so no call that may change it should come between the failure and this one.
[[noreturn]] void failExtractionWithErrno(const std::string &message)
{
    Common::Log(Common::LogLevel::Error) << std::strerror(errno);
    throw Common::Error(Common::ErrorCode::Filesystem, message);
}

[[noreturn]] void refuseContent(const std::string &message)
{
    throw Common::Error(Common::ErrorCode::BadPackageContent, message);
}

Common::FileDescriptor openRoot(const fs::path &root)
{
    Common::Fs::createDirectories(root);
    Common::FileDescriptor descriptor(::open(root.c_str(), kDirectoryFlags));
    if (!descriptor.valid())
        failExtractionWithErrno("Couldn't create directory: " + root.string());
    return descriptor;
}

// Opening a symbolic link with O_DIRECTORY | O_NOFOLLOW fails as "not a directory", like a file
// would; a package that leads a path through its own link is told apart here.
bool isSymlinkAt(int directory, const char *name)
{
    // The caller still reports the failed openat when the entry is no link, so its errno must
    // survive the fstatat.
    const int error = errno;
    struct stat status {};
    const bool symlink = ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    errno = error;
    return symlink;
}

std::string linkMessage(const std::string &kind, const fs::path &link, const fs::path &target)
{
    return "Couldn't create " + kind + " " + link.string() + " pointing to " + target.string();
}

} // namespace

// The descriptor is opened from m_root, not from the moved-out parameter, so m_root has to be
// initialised first.
ExtractionDirectory::ExtractionDirectory(fs::path root)
    : m_root(std::move(root))
    , m_descriptor(openRoot(m_root))
{
}

void ExtractionDirectory::createDirectories(const fs::path &relative, fs::perms permissions) const
{
    Components components = componentsOf(relative);
    // Missing parents are created as well, but only the last directory receives the given
    // permissions. They are set with fchmod, which the umask does not reduce.
    Common::FileDescriptor directory = openDirectories(components, components.size(), true);
    if (::fchmod(directory.get(), static_cast<mode_t>(permissions)) != 0)
        failExtractionWithErrno("Couldn't set permissions for " + (m_root / relative).string());
    // The payload's files in this directory follow it.
    remember(std::move(components), std::move(directory));
}

void ExtractionDirectory::createParents(const fs::path &relative) const
{
    cachedParent(componentsOf(relative), true);
}

Common::FileDescriptor ExtractionDirectory::createFile(const fs::path &relative) const
{
    const Components components = componentsOf(relative);
    const int parent = cachedParent(components, true);
    // O_EXCL refuses any entry already there, a link included. The file starts with access for its
    // owner only, and the caller owns the returned descriptor.
    Common::FileDescriptor file(
        ::openat(parent, components.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        failExtractionWithErrno("Couldn't open file for writing rpm content: " + (m_root / relative).string());
    return file;
}

// The target text is stored as given and need not exist. A later path that leads through this link
// is refused in openDirectories.
void ExtractionDirectory::createSymlink(const std::string &target, const fs::path &relativeLink) const
{
    const Components components = componentsOf(relativeLink);
    const int parent = cachedParent(components, true);
    const std::string message = linkMessage("symlink", m_root / relativeLink, target);
    if (::symlinkat(target.c_str(), parent, components.back().c_str()) == 0)
        return;
    if (errno == EEXIST)
        throw Common::Error(Common::ErrorCode::Filesystem, message + " (path already exists)");
    failExtractionWithErrno(message);
}

void ExtractionDirectory::createHardLink(const fs::path &relativeTarget, const fs::path &relativeLink) const
{
    const Components targetComponents = componentsOf(relativeTarget);
    const Components linkComponents = componentsOf(relativeLink);
    // Opened on its own rather than through the cache: cachedParent holds one directory, so
    // fetching the link's parent could close the target's. Nothing is created on the target side,
    // since a hard link needs an existing file.
    const Common::FileDescriptor targetParent = openParent(targetComponents, false);
    const int linkParent = cachedParent(linkComponents, true);
    const std::string message = linkMessage("hardlink", m_root / relativeLink, m_root / relativeTarget);
    // Without AT_SYMLINK_FOLLOW a link names the entry itself, never what a symbolic link points to.
    if (::linkat(targetParent.get(), targetComponents.back().c_str(), linkParent, linkComponents.back().c_str(), 0) ==
        0)
        return;
    if (errno == EEXIST)
        throw Common::Error(Common::ErrorCode::Filesystem, message + " (path already exists)");
    failExtractionWithErrno(message);
}

// Works on the raw text because splitting by fs::path would hide some forms. "a/b" passes; "/a",
// "a//b" and "a/" each contain an empty component and fail, as does the empty path.
bool ExtractionDirectory::hasOnlyNames(std::string_view path)
{
    while (true) {
        const auto end = path.find('/');
        const std::string_view component = path.substr(0, end);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        path.remove_prefix(end + 1);
    }
}

ExtractionDirectory::Components ExtractionDirectory::componentsOf(const fs::path &relative) const
{
    const std::string &text = relative.native();
    if (!hasOnlyNames(text))
        refuseContent("Package path is not allowed: " + m_root.string() + "/" + text);
    Components components;
    for (const auto &component : relative)
        components.push_back(component.string());
    return components;
}

// The subtraction cannot wrap, because componentsOf refuses an empty path and so returns at least
// one name.
Common::FileDescriptor ExtractionDirectory::openParent(const Components &components, bool create) const
{
    return openDirectories(components, components.size() - 1, create);
}

// The returned descriptor still belongs to m_open and is good only until the next call that
// remembers another directory.
int ExtractionDirectory::cachedParent(const Components &components, bool create) const
{
    // With usr/bin open, the path usr/bin/tool matches: 2 + 1 names and the same first two. The
    // valid() test matters for a single name, whose empty parent path equals the initial empty
    // m_openPath before anything is open.
    const bool open = m_open.valid() && m_openPath.size() + 1 == components.size() &&
                      std::equal(m_openPath.begin(), m_openPath.end(), components.begin());
    if (!open)
        remember(Components(components.begin(), components.end() - 1), openParent(components, create));
    return m_open.get();
}

void ExtractionDirectory::remember(Components path, Common::FileDescriptor directory) const
{
    m_openPath = std::move(path);
    m_open = std::move(directory);
}

Common::FileDescriptor ExtractionDirectory::openDirectories(const Components &components, std::size_t count,
                                                            bool create) const
{
    // Opens the root anew so that the result is a descriptor of its own even when count is 0;
    // m_descriptor stays open for later walks.
    Common::FileDescriptor current(::openat(m_descriptor.get(), ".", kDirectoryFlags));
    if (!current.valid())
        failExtractionWithErrno("Couldn't create directory: " + m_root.string());
    std::string relative;
    for (std::size_t i = 0; i < count; ++i) {
        const char *name = components[i].c_str();
        relative += (i == 0 ? "" : "/") + components[i];
        // For usr/bin the keys are "usr" and then "usr/bin". A known directory skips mkdirat but
        // is still opened without following links, so one replaced by a link since then is
        // noticed.
        const bool known = m_existing.contains(relative);
        // An existing entry is accepted here; the openat below decides whether it is a directory.
        if (create && !known && ::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST)
            failExtractionWithErrno("Couldn't create directory: " + (m_root / relative).string());
        Common::FileDescriptor next(::openat(current.get(), name, kDirectoryFlags));
        // A link on the way is blamed on the package's content, while other failures count as
        // filesystem errors.
        if (!next.valid() && isSymlinkAt(current.get(), name))
            refuseContent("Package path leads through a symbolic link: " + (m_root / relative).string());
        if (!next.valid())
            failExtractionWithErrno((create ? "Couldn't create directory: " : "Couldn't open directory: ") +
                                    (m_root / relative).string());
        if (!known)
            m_existing.insert(relative);
        current = std::move(next);
    }
    return current;
}

} // namespace Core::PKM
