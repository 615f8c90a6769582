#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace TestSupport {

/// Built and signed test packages shared by every test process of a build tree: most tests build
/// and sign the same few packages, and each test runs in a process of its own. An entry is keyed
/// by a digest of everything that goes into making it and appears whole or not at all (written
/// aside, then renamed), so tests running in parallel may fill and read the cache at once.
class PackageCache {
public:
    /// The cache of this build tree, or none when TALVOR_TEST_PACKAGE_CACHE is set to "off".
    static const PackageCache *shared();

    explicit PackageCache(std::filesystem::path directory);

    /// A key for the given inputs, each one length-prefixed so that no two lists give one key.
    static std::string key(std::initializer_list<std::string> inputs);

    /// Copies the entry's files below `target` and returns true, or returns false when there is none.
    bool fetch(const std::string &key, const std::filesystem::path &target) const;
    /// Stores a copy of `source` (a file, or a folder with its files) as the entry.
    void store(const std::string &key, const std::filesystem::path &source) const;

private:
    std::filesystem::path m_directory;
};

/// The whole content of a file, for a cache key.
std::string fileContent(const std::filesystem::path &path);

} // namespace TestSupport
