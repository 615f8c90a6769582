#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/xattr.h>

namespace TestSupport {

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
