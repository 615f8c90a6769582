/*
 * Copies file-system entries, choosing the method by their type. `copy` checks both ends and hands
 * over to the link, directory or file function; `copyDirectory` calls `copy` again for each entry,
 * so a tree is copied by recursion. A link that is not recreated ends up as a file copy of its
 * target. Errors travel up as exceptions, and the levels that had created something remove it on
 * the way.
 */
#include "foundation/Fs.h"

#include "foundation/FsDetail.h"

namespace fs = std::filesystem;

namespace Common::Fs {
namespace {

using Detail::createParentDirectories;
using Detail::fail;
using Detail::guarded;

// Best effort: a clean-up that fails must not hide the failure that made it necessary.
void cleanUp(const fs::path &path, const char *warning)
{
    try {
        removeAll(path);
    } catch (const Common::Error &) {
        Log(LogLevel::Warning) << warning << path;
    }
}

// Link targets without a leading "." or "/" name a file beside the link.
bool pointsIntoOwnDirectory(const std::string &targetText)
{
    return !targetText.empty() && targetText.front() != '.' && targetText.front() != '/';
}

// Reports failure as false instead of throwing, so that `copySymlink` can still fall back to
// copying the content.
bool recreateLink(const fs::path &target, const fs::path &from, const fs::path &to)
{
    try {
        createParentDirectories(to);
        fs::create_symlink(target, to);
        return true;
    } catch (const std::exception &) {
        Log(LogLevel::Warning) << "Coulnd't copy symlink " << from << " to " << to;
        return false;
    }
}

} // namespace

void copy(const fs::path &from, const fs::path &to)
{
    const std::string what = "Couldn't copy " + from.string() + " to " + to.string();
    if (!Fs::exists(from))
        fail(what + " (path " + from.string() + " doesn't exists)");
    if (Fs::exists(to))
        fail(what + " (path already exists)");
    // Links must be tested first: the two tests after this one follow links and would claim a link
    // for its target's type.
    if (isSymlink(from))
        return copySymlink(from, to);
    if (isDirectory(from))
        return copyDirectory(from, to);
    if (isRegularFile(from))
        return copyFile(from, to);
    fail("Couldn't copy unsupported filesystem entry " + from.string());
}

void copyFile(const fs::path &from, const fs::path &to)
{
    if (!isRegularFile(from))
        fail("Attempt to copy file, but " + from.string() + " is not regular file");
    guarded(LogLevel::Warning, "Coulnd't copy file " + from.string() + " to " + to.string(), [&] {
        createParentDirectories(to);
        // With no options set, an existing destination is an error and is not overwritten.
        fs::copy_file(from, to, fs::copy_options::none);
    });
    // Reached only after the copy created the destination, so the clean-up cannot remove a file
    // that was there before. One attribute that cannot be carried over undoes the whole copy.
    try {
        for (const auto &[name, value] : listExtendedAttributes(from))
            setExtendedAttribute(to, name, value);
    } catch (const Common::Error &) {
        cleanUp(to, "Couldn't cleanup bad copied file: ");
        throw;
    }
}

void copySymlink(const fs::path &from, const fs::path &to)
{
    if (!isSymlink(from))
        fail("Attempt to copy symlink, but " + from.string() + " is not symlink");
    const fs::path target = readSymlink(from);
    // "lib.so.1" is recreated as a link, while "../lib.so.1" or "/lib/lib.so.1" leads to a copy of
    // the content.
    if (pointsIntoOwnDirectory(target.string())) {
        if (recreateLink(target, from, to))
            return;
    } else {
        Log(LogLevel::Warning) << "Symlink target is not in the same directory: " << from << " -> " << to;
    }
    Log(LogLevel::Info) << "Trying to copy content of the symlink target";
    // A relative target counts from the link's directory: "/a/l" pointing to "../b/f" is read from
    // "/a/../b/f". The target must be a regular file, otherwise `copyFile` throws.
    copyFile(target.is_absolute() ? target : from.parent_path() / target, to);
}

void copyDirectory(const fs::path &from, const fs::path &to)
{
    if (!isDirectory(from))
        fail("Attempt to copy directory, but " + from.string() + " is not directory");
    const std::string failure = "Coulnd't copy directory " + from.string() + " to " + to.string();
    // The destination must be new: a failed copy removes it again, and must never take an existing
    // tree with it.
    std::error_code error;
    if (to.has_parent_path())
        fs::create_directories(to.parent_path(), error);
    // create_directory returns false without an error when the directory already exists, so both
    // results are checked.
    if (error || !fs::create_directory(to, error))
        fail(failure);
    try {
        // Lists one level only, as `copy` handles the levels below. A single entry of an
        // unsupported type, such as a socket, fails the whole tree.
        for (const auto &entry : listDirectory(from))
            Fs::copy(entry, to / entry.filename());
    } catch (const Common::Error &) {
        cleanUp(to, "Couldn't cleanup bad copied directory: ");
        throw;
    }
}

} // namespace Common::Fs
