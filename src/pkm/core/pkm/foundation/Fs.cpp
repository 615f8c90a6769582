/*
 * Wraps the file-system calls in queries, changes, listings and disk flushes. Most operations run
 * inside `guarded`, which logs the library's own text and raises the given message through `fail`.
 * The type tests instead go through `statusOf`, where a failed query is logged and counts as "no".
 * Both listings share `forEachEntry`, and both link makers share `createLink`. Nothing is cached
 * between calls, so an answer describes the disk only at the moment of asking.
 */
#include "foundation/Fs.h"

#include "foundation/FsDetail.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Common::Fs {
namespace Detail {

// Never returns, which is what lets `guarded` end its catch block without producing a value.
void fail(const std::string &message)
{
    throw Common::Error(make_error_code(ErrorCode::Filesystem), message);
}

void createParentDirectories(const fs::path &path)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
}

} // namespace Detail

namespace {

using Detail::createParentDirectories;
using Detail::fail;
using Detail::guarded;

// The time is stored beside the path so that sorting compares fixed values; querying the disk
// during the sort could give an inconsistent order when a file changes meanwhile.
struct TimestampedPath {
    fs::file_time_type lastWriteTime;
    fs::path path;
};

// The status of the path, or nothing (logged) when the query itself fails; a missing path has a
// known status.
std::optional<fs::file_status> statusOf(const fs::path &path, bool followLinks)
{
    try {
        return followLinks ? fs::status(path) : fs::symlink_status(path);
    } catch (const std::exception &e) {
        Log(LogLevel::Error) << e.what();
        return std::nullopt;
    }
}

bool hasType(const fs::path &path, fs::file_type type, bool followLinks = true)
{
    // A missing path has the type not_found, so it answers false for the types asked here without
    // any error being logged.
    const auto status = statusOf(path, followLinks);
    return status && status->type() == type;
}

// The "users" group's member names; empty when the group is not in the group database.
std::optional<std::vector<std::string>> usersGroupMembers()
{
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fallback size. Either size is
    // only a first guess: ERANGE means the record did not fit, and the loop doubles the buffer
    // until it does.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
    group entry{};
    group *found = nullptr;
    int result = 0;
    while ((result = ::getgrnam_r("users", &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A group that does not exist gives result 0 with a null `found`, so both have to be tested.
    if (result != 0 || !found)
        return std::nullopt;
    if (!found->gr_mem)
        throwError(ErrorCode::Internal, "Couldn't retrieve list of system users");
    // The names point into `buffer`, which dies with this function, so they are copied into
    // strings. The array ends with a null pointer. Users who have the group only as their primary
    // group are not part of it.
    std::vector<std::string> members;
    for (char **member = found->gr_mem; *member; ++member)
        members.emplace_back(*member);
    return members;
}

template <typename Visit>
void forEachEntry(const fs::path &directory, bool recursive, Visit &&visit)
{
    // The recursive iterator with its default options does not descend into links to directories,
    // so a link cycle cannot make the walk endless.
    if (recursive) {
        for (const auto &entry : fs::recursive_directory_iterator(directory))
            visit(entry);
    } else {
        for (const auto &entry : fs::directory_iterator(directory))
            visit(entry);
    }
}

std::vector<TimestampedPath> timestampedEntries(const fs::path &directory, bool recursive)
{
    std::vector<TimestampedPath> entries;
    forEachEntry(directory, recursive, [&entries](const fs::directory_entry &entry) {
        // The time is read even when the caller wants no sorting. It follows links, so a link
        // leading nowhere throws and ends the whole listing.
        entries.push_back({fs::last_write_time(entry.path()), entry.path()});
    });
    return entries;
}

// The type that reading the directory gave spares a query for each file and directory. A link
// is queried as listDirectory queries every entry, so that one leading nowhere fails alike.
bool isDirectoryEntry(const fs::directory_entry &entry)
{
    if (!entry.is_symlink())
        return entry.is_directory();
    static_cast<void>(fs::last_write_time(entry.path()));
    return Fs::isDirectory(entry.path());
}

// makeLink(target, link, error...) is the standard library's call, throwing without `error`.
template <typename MakeLink>
void createLink(const fs::path &target, const fs::path &link, const std::string &kind, MakeLink &&makeLink)
{
    // Nearly every link is made where nothing is yet, in a directory that exists: one call. A
    // failed attempt changes nothing, and the checks below then give the failure its own report.
    std::error_code error;
    makeLink(target, link, error);
    if (!error)
        return;
    const std::string message = "Couldn't create " + kind + " " + link.string() + " pointing to " + target.string();
    // `exists` follows links, so a link path already held by a link leading nowhere gets past this
    // test; the second attempt below then fails on it and reports the plain message.
    if (Fs::exists(link))
        fail(message + " (path already exists)");
    guarded(message, [&] {
        // A missing parent directory is the failure that can be cured here, so the parents are
        // made and the link is tried once more, this time in the throwing form.
        createParentDirectories(link);
        makeLink(target, link);
    });
}

} // namespace

fs::path rootFsPath()
{
    const char *root = std::getenv("PKM_ROOT_FS");
    return root ? fs::path(root) : fs::path("/");
}

fs::path relativePath(const fs::path &path)
{
    return path.relative_path();
}

fs::path homeDirectory()
{
    // Only an unset variable is an error; a set but empty one gives an empty path.
    const char *home = std::getenv("HOME");
    if (!home)
        fail("Couldn't locate current user home directory");
    return home;
}

std::vector<fs::path> usersHomeDirectories()
{
    const auto members = usersGroupMembers();
    if (!members)
        throwError(ErrorCode::Internal, "Couldn't retrieve information about 'users' group");
    // With "PKM_ROOT_FS" set to "/mnt", a member "owner" is looked up as "/mnt/home/owner".
    // Members without such an entry are skipped silently.
    const fs::path base = rootFsPath() / "home";
    std::vector<fs::path> homes;
    for (const auto &member : *members) {
        fs::path candidate = base / member;
        if (Fs::exists(candidate))
            homes.push_back(std::move(candidate));
    }
    return homes;
}

fs::path relative(const fs::path &path, const fs::path &base)
{
    return fs::relative(path, base);
}

fs::path uniquePath(const std::string &model)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    // Both bounds are included, matching the sixteen characters of `digits`.
    std::uniform_int_distribution<int> digit(0, 15);
    std::string unique = model;
    // Characters other than "%" are kept: "pkg-%%%%" gives one of 16^4 = 65536 names. Nothing
    // checks that the name is unused, so the caller has to cope with a clash.
    for (char &c : unique) {
        if (c == '%')
            c = digits[digit(device)];
    }
    return unique;
}

fs::path tempDirectoryPath()
{
    return guarded("Couldn't retrieve temp directory path", [] { return fs::temp_directory_path(); });
}

bool exists(const fs::path &path)
{
    // False covers a failed query too, for example a parent directory that may not be searched, so
    // it does not prove that the path is free.
    const auto status = statusOf(path, true);
    return status && status->type() != fs::file_type::not_found;
}

bool isDirectory(const fs::path &path)
{
    return hasType(path, fs::file_type::directory);
}

bool isRegularFile(const fs::path &path)
{
    return hasType(path, fs::file_type::regular);
}

bool isSymlink(const fs::path &path)
{
    // The link itself must be queried, since a status that follows links reports the type of the
    // target. A link to a directory therefore passes both this test and `isDirectory`.
    return hasType(path, fs::file_type::symlink, false);
}

bool isSocket(const fs::path &path)
{
    return hasType(path, fs::file_type::socket);
}

bool isEmptyDirectory(const fs::path &path)
{
    if (!isDirectory(path))
        fail("Attempt to check if the path is an empty directory, but the path is not a directory");
    try {
        // A directory that cannot be read counts as not empty, so a caller does not take unknown
        // content for none.
        return fs::is_empty(path);
    } catch (const std::exception &e) {
        Log(LogLevel::Error) << e.what();
        return false;
    }
}

void removeAll(const fs::path &path)
{
    // Most paths removed are files or links: one unlink, where std::filesystem first tries to open
    // each as a directory. A directory (EISDIR) or any failure takes the full walk and its report.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return;
    guarded("Couldn't remove filesystem entry: " + path.string(), [&] { fs::remove_all(path); });
}

void createDirectories(const fs::path &path)
{
    // A directory that is already there is no failure.
    guarded("Couldn't create directory: " + path.string(), [&] { fs::create_directories(path); });
}

bool hasPermissions(const fs::path &path, fs::perms permissions)
{
    // Only a failing query throws; a missing path has a status and ends in false below.
    const auto status = guarded("Couldn't get permissions for: " + path.string(), [&] { return fs::status(path); });
    if (status.type() != fs::file_type::regular)
        return false;
    // One common bit is enough: asking 0111 of a file with mode 0744 leaves 0100 and gives true,
    // while mode 0644 leaves nothing and gives false.
    return (status.permissions() & permissions) != fs::perms::none;
}

void setPermissions(const fs::path &path, fs::perms permissions)
{
    // Replaces the whole set of permission bits rather than adding to it, and follows links.
    guarded("Couldn't set permissions for " + path.string(), [&] { fs::permissions(path, permissions); });
}

fs::path readSymlink(const fs::path &link)
{
    // Gives the target text as stored in the link; a relative one still has to be resolved against
    // the link's directory.
    return guarded("Couldn't read symlink: " + link.string(), [&] { return fs::read_symlink(link); });
}

void move(const fs::path &from, const fs::path &to)
{
    guarded("Couldn't move " + from.string() + " to " + to.string(), [&] {
        createParentDirectories(to);
        // An existing file at the destination is replaced in one step, so other processes see
        // either the old or the new one.
        fs::rename(from, to);
    });
}

void createSymlink(const fs::path &target, const fs::path &link)
{
    // The parameter pack lets one lambda reach both library overloads: with an error code it
    // reports, with none it throws. The target need not exist.
    createLink(target, link, "symlink",
               [](const fs::path &t, const fs::path &l, auto &...error) { fs::create_symlink(t, l, error...); });
}

void createHardLink(const fs::path &target, const fs::path &link)
{
    // Unlike a symlink, a hard link needs an existing target on the same file system.
    createLink(target, link, "hardlink",
               [](const fs::path &t, const fs::path &l, auto &...error) { fs::create_hard_link(t, l, error...); });
}

std::vector<fs::path> listDirectory(const fs::path &directory, unsigned flags)
{
    auto entries = guarded("Couldn't read directory: " + directory.string(),
                           [&] { return timestampedEntries(directory, flags & Recursive); });
    if (flags & SortByLastWriteTime) {
        // Oldest first. The sort is not stable, so entries with equal times come in no particular
        // order.
        std::sort(entries.begin(), entries.end(),
                  [](const auto &a, const auto &b) { return a.lastWriteTime < b.lastWriteTime; });
    }
    std::vector<fs::path> paths;
    paths.reserve(entries.size());
    for (auto &entry : entries)
        paths.push_back(std::move(entry.path));
    return paths;
}

std::vector<TreeEntry> listTree(const fs::path &directory)
{
    // The walk names each entry as the directory's own text followed by the entry's path in it.
    const std::string &text = directory.native();
    // Skips the separator the walk adds. "/a/b" has 4 characters, so the relative part of
    // "/a/b/c/d" starts at 5 and is "c/d"; "/a/b/" has 5 and already ends in the separator, so
    // nothing is added.
    const std::size_t relativeStart = text.size() + (text.empty() || text.back() == '/' ? 0 : 1);
    return guarded("Couldn't read directory: " + directory.string(), [&] {
        std::vector<TreeEntry> entries;
        forEachEntry(directory, true, [&](const fs::directory_entry &entry) {
            const fs::path &path = entry.path();
            entries.push_back({path, path.native().substr(relativeStart), isDirectoryEntry(entry)});
        });
        return entries;
    });
}

LinkPaths resolveLink(const fs::path &entryPath, const std::string &targetText, const fs::path &linkRoot,
                      const fs::path &targetRoot, const PathMapping &map)
{
    // The mapping has to return a relative path: joining an absolute one would discard the root.
    fs::path linkPath = linkRoot / map(entryPath);
    const fs::path target(targetText);
    // A plain name stays as the package wrote it: it points into the link's own directory, which
    // moves together with the link.
    if (target.is_relative() && !targetText.empty() && targetText.front() != '.')
        return {std::move(linkPath), target};
    // A relative target is first resolved from the link's directory as the package names it: entry
    // "/usr/lib/x/a.so" with target "../b.so" becomes "/usr/lib/b.so", provided no links lie on
    // the way, and only then is mapped. The mapping thus receives a full path for it, as it does
    // for absolute targets.
    const fs::path absoluteTarget =
        target.is_relative() ? fs::weakly_canonical(entryPath.parent_path() / target) : target;
    return {std::move(linkPath), targetRoot / map(absoluteTarget)};
}

bool syncPath(const fs::path &path)
{
    // Read-only access suffices for fsync and is the only way to open a directory, whose flush
    // makes new or renamed entries in it durable.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

void syncFileSystems(const std::vector<fs::path> &paths)
{
    std::set<dev_t> synced;
    for (const fs::path &path : paths) {
        fs::path existing = path;
        // With only "/a" present, "/a/b/c" climbs to "/a". The climb ends at the root, which has
        // no relative part.
        while (existing.has_relative_path() && !Fs::exists(existing))
            existing = existing.parent_path();
        const int descriptor = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
            // The reason is taken before close, which may overwrite errno.
            const std::string reason = std::strerror(errno);
            if (descriptor >= 0)
                ::close(descriptor);
            fail("Couldn't open " + existing.string() + " to write its file system out: " + reason);
        }
        // One flush of a file system covers every other path on it.
        const bool flushed = synced.contains(status.st_dev) || ::syncfs(descriptor) == 0;
        const std::string reason = flushed ? std::string() : std::strerror(errno);
        ::close(descriptor);
        if (!flushed)
            fail("Couldn't write out the file system of " + existing.string() + ": " + reason);
        // Recorded only after success; a failed flush has already thrown.
        synced.insert(status.st_dev);
    }
}

} // namespace Common::Fs
