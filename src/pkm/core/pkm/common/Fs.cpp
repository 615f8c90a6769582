/*
 * Supplies the root directory and the relative paths to join to it; joining an absolute path with
 * "/" would discard the root.
 */
#include "common/Fs.h"

#include <cstdlib>

namespace Common::Fs {

std::filesystem::path rootFsPath()
{
    const char *root = std::getenv("PKM_ROOT_FS");
    return root ? std::filesystem::path(root) : std::filesystem::path("/");
}

std::filesystem::path relativePath(const std::filesystem::path &path)
{
    return path.relative_path();
}

}  // namespace Common::Fs
