#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/// Every file-system access of the package-manager programs goes through these functions, so that
/// failures reach callers in one form: a Common::Error with code Filesystem (Internal for the
/// lookups of the users' home directories).
namespace Common::Fs {

/// Bits of a directory listing request; 0 lists one level in the file system's order.
enum ListFlag : unsigned {
    Recursive = 1,
    SortByLastWriteTime = 2,
};

/// Extended attributes as (name, value) byte strings, in the order the file system lists them.
using ExtendedAttributes = std::vector<std::pair<std::string, std::string>>;

/// Turns a path as a package names it into a path relative to a root.
using PathMapping = std::function<std::filesystem::path(const std::filesystem::path &)>;

/// Where a package link is created (first) and what it points to (second).
using LinkPaths = std::pair<std::filesystem::path, std::filesystem::path>;

/// The root of the file system the package manager works on: "PKM_ROOT_FS" when set (even
/// empty), else "/". Read on every call.
std::filesystem::path rootFsPath();

/// The path without its root part ("/etc/x" gives "etc/x").
std::filesystem::path relativePath(const std::filesystem::path &path);

/// "HOME" unchanged (not re-rooted).
std::filesystem::path homeDirectory();

/// <root>/home/<member> of every member of the group "users" whose directory exists, in the
/// group's order.
std::vector<std::filesystem::path> usersHomeDirectories();

/// The path relative to the base, both made weakly canonical first.
std::filesystem::path relative(const std::filesystem::path &path, const std::filesystem::path &base);

/// The model with every "%" replaced by a random hexadecimal digit.
std::filesystem::path uniquePath(const std::string &model);

std::filesystem::path tempDirectoryPath();

// The tests never throw: a failing status query is logged and answered false.
bool exists(const std::filesystem::path &path);
bool isDirectory(const std::filesystem::path &path);
bool isRegularFile(const std::filesystem::path &path);
bool isSymlink(const std::filesystem::path &path);
bool isSocket(const std::filesystem::path &path);
/// Throws when the path is not a directory.
bool isEmptyDirectory(const std::filesystem::path &path);

void removeAll(const std::filesystem::path &path);
void createDirectories(const std::filesystem::path &path);
/// True for a regular file (links followed) with any of the given bits set.
bool hasPermissions(const std::filesystem::path &path, std::filesystem::perms permissions);
void setPermissions(const std::filesystem::path &path, std::filesystem::perms permissions);
std::filesystem::path readSymlink(const std::filesystem::path &link);
/// One rename after creating the destination's parents; never copies across file systems.
void move(const std::filesystem::path &from, const std::filesystem::path &to);
/// Refuses an existing link path; creates the link's parents.
void createSymlink(const std::filesystem::path &target, const std::filesystem::path &link);
void createHardLink(const std::filesystem::path &target, const std::filesystem::path &link);
/// Paths below the directory (ListFlag bits); an entry whose time cannot be read fails the listing.
std::vector<std::filesystem::path> listDirectory(const std::filesystem::path &directory, unsigned flags = 0);

/// One path of a directory tree, as listTree gives it.
struct TreeEntry {
    std::filesystem::path path;
    /// The path below the listed directory.
    std::filesystem::path relative;
    /// Links followed: a link to a directory counts, and is not walked into.
    bool directory = false;
};

/// The paths of listDirectory(directory, Recursive) in the same order, each with its type; a link
/// that leads nowhere fails the listing as there.
std::vector<TreeEntry> listTree(const std::filesystem::path &directory);

/// Sets the attribute on the path itself (links not followed); an empty value writes nothing.
void setExtendedAttribute(const std::filesystem::path &path, const std::string &name, const std::string &value);
/// The same on an open file, which `path` names in the message.
void setExtendedAttribute(int descriptor, const std::filesystem::path &path, const std::string &name,
                          const std::string &value);
std::string getExtendedAttribute(const std::filesystem::path &path, const std::string &name);
ExtendedAttributes listExtendedAttributes(const std::filesystem::path &path);

/// Waits until the file's or directory's data and metadata are on disk; false when that fails.
bool syncPath(const std::filesystem::path &path);

/// Writes out to the devices everything cached for the file systems that hold the paths (a missing
/// path stands for its nearest existing parent), each file system once, and waits for it. The
/// file system's first write error since the last flush fails it.
void syncFileSystems(const std::vector<std::filesystem::path> &paths);

/// Copies a link, directory tree or regular file onto a destination that does not exist yet.
void copy(const std::filesystem::path &from, const std::filesystem::path &to);
/// Copies a regular file with its permission bits and extended attributes.
void copyFile(const std::filesystem::path &from, const std::filesystem::path &to);
/// Recreates a link whose target lies in its own directory, else copies the target's content.
void copySymlink(const std::filesystem::path &from, const std::filesystem::path &to);
/// Copies a tree; a failure leaves nothing at the destination.
void copyDirectory(const std::filesystem::path &from, const std::filesystem::path &to);

/// Where a package's link (its path and target text as the package names them) is created under
/// the link root, and what it points to: a target in the link's own directory stays as it is,
/// any other target is mapped and placed under the target root.
LinkPaths resolveLink(const std::filesystem::path &entryPath, const std::string &targetText,
                      const std::filesystem::path &linkRoot, const std::filesystem::path &targetRoot,
                      const PathMapping &map);

} // namespace Common::Fs
