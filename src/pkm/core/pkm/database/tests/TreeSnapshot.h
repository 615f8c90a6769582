#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/xattr.h>
#include <vector>

namespace TestSupport {

/// Creates entries below a root, each given as the system sees it: a path ending in "/" becomes a
/// directory, any other a file holding its own name.
inline void createEntries(const std::filesystem::path &root, const std::vector<std::string> &paths)
{
    namespace fs = std::filesystem;
    for (const auto &path : paths) {
        const fs::path entry = root / fs::path(path).relative_path();
        fs::create_directories(path.ends_with("/") ? entry : entry.parent_path());
        if (!path.ends_with("/"))
            std::ofstream(entry) << entry.filename().string();
    }
}

/// Whether the entry exists below the root; a link counts, wherever it points.
inline bool entryPresent(const std::filesystem::path &root, const std::string &path)
{
    return std::filesystem::exists(std::filesystem::symlink_status(root / std::filesystem::path(path).relative_path()));
}

/// Every entry below a directory with what makes it what it is: a link's text, a file's content
/// and its mapping attribute, or just "dir". Two equal snapshots mean nothing was touched.
inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path &directory)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(directory)) {
        const std::string relative = entry.path().lexically_relative(directory).string();
        if (entry.is_symlink()) {
            tree[relative] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[relative] = "dir";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            char attribute[4096] = {};
            const ssize_t size =
                ::getxattr(entry.path().c_str(), "user.pkm.mapping.target", attribute, sizeof attribute);
            tree[relative] = "file " + content.str() + (size > 0 ? " @" + std::string(attribute, size) : "");
        }
    }
    return tree;
}

} // namespace TestSupport
