#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace Core::PKM {

/// The paths of a mapping or generated-directory list file: plain text, one absolute path per line
/// ended by "\n", in file order.
class PathListFile {
public:
    using Predicate = std::function<bool(const std::filesystem::path &)>;

    /// Reads the file; one that cannot be opened is logged and reads as an empty list.
    explicit PathListFile(const std::filesystem::path &file);

    /// Writes the paths in order, creating or truncating the file, and syncs it; its folder is the
    /// caller's to sync, once for all the lists it holds. Throws Filesystem.
    static void write(const std::filesystem::path &file, const std::vector<std::filesystem::path> &paths);

    /// Removes, in order, every path the predicate admits (all without a predicate); a path that
    /// cannot be removed is logged and the next one follows.
    static void removePaths(const std::vector<std::filesystem::path> &paths, const Predicate &predicate = {});

    const std::vector<std::filesystem::path> &paths() const { return m_paths; }

    /// removePaths over the listed paths.
    void removeListed(const Predicate &predicate = {}) const;

private:
    std::vector<std::filesystem::path> m_paths;
};

} // namespace Core::PKM
