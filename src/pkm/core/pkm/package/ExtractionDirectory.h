#pragma once

#include "common/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Core::PKM {

/// The directory a package's content is extracted into, which nothing written through it can
/// leave: every path below it is walked from the directory's own descriptor without following
/// symbolic links, paths with empty, "." or ".." components are refused (BadPackageContent), and
/// nothing that exists is overwritten.
class ExtractionDirectory {
public:
    /// Creates the directory with its missing parents when needed.
    explicit ExtractionDirectory(std::filesystem::path root);

    /// Whether every "/"-separated component of the text is a name: not empty, "." or "..".
    static bool hasOnlyNames(std::string_view path);

    const std::filesystem::path &root() const { return m_root; }

    /// Creates the directory with its missing parents and gives it the permission bits.
    void createDirectories(const std::filesystem::path &relative, std::filesystem::perms permissions) const;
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
    /// The directory of the first `count` components, each created when asked.
    Common::FileDescriptor openDirectories(const Components &components, std::size_t count, bool create) const;

    std::filesystem::path m_root;
    Common::FileDescriptor m_descriptor;
};

} // namespace Core::PKM
