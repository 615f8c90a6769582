#pragma once

#include "common/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Core::PKM {

/// The directory a package's content is extracted into, which nothing written through it can
/// leave: every path below it is walked from the directory's own descriptor without following
/// symbolic links, paths with empty, "." or ".." components are refused (BadPackageContent), and
/// nothing that exists is overwritten. An object keeps the directory last written into open and
/// remembers which directories exist, since a sorted payload writes many files in a row into one
/// directory; it serves one thread, and each thread that writes below the same root has its own.
class ExtractionDirectory {
public:
    /// Creates the directory with its missing parents when needed.
    explicit ExtractionDirectory(std::filesystem::path root);

    /// Whether every "/"-separated component of the text is a name: not empty, "." or "..".
    static bool hasOnlyNames(std::string_view path);

    const std::filesystem::path &root() const { return m_root; }

    /// Creates the directory with its missing parents and gives it the permission bits.
    void createDirectories(const std::filesystem::path &relative, std::filesystem::perms permissions) const;
    /// Creates the missing parents of a path below the directory, as the next entry will need them.
    void createParents(const std::filesystem::path &relative) const;
    /// Creates a new regular file, with its missing parents, open for writing.
    Common::FileDescriptor createFile(const std::filesystem::path &relative) const;
    /// Creates a symbolic link holding the target text, with its missing parents.
    void createSymlink(const std::string &target, const std::filesystem::path &relativeLink) const;
    /// Creates a hard link to a file that already lies below the directory.
    void createHardLink(const std::filesystem::path &relativeTarget, const std::filesystem::path &relativeLink) const;

private:
    using Components = std::vector<std::string>;

    Components componentsOf(const std::filesystem::path &relative) const;
    /// The directory holding the last component, created when asked.
    Common::FileDescriptor openParent(const Components &components, bool create) const;
    /// The same, kept open by this object until the next call that opens a directory.
    int cachedParent(const Components &components, bool create) const;
    /// The directory of the first `count` components, each created when asked.
    Common::FileDescriptor openDirectories(const Components &components, std::size_t count, bool create) const;
    void remember(Components path, Common::FileDescriptor directory) const;

    std::filesystem::path m_root;
    Common::FileDescriptor m_descriptor;
    // The directory last opened and its components; directories below the root known to exist,
    // as relative paths. Nothing removes a directory below the root during an extraction.
    mutable Components m_openPath;
    mutable Common::FileDescriptor m_open;
    mutable std::unordered_set<std::string> m_existing;
};

} // namespace Core::PKM
