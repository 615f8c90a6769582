/*
 * Builds default paths below the root that PKM_ROOT_FS names, or below "/" when it is unset.
 */
#include "PackageSignatures/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace PackageSignatures {

std::string rootPath()
{
    const char *root = std::getenv("PKM_ROOT_FS");
    return root ? root : "/";
}

std::string defaultCaPath()
{
    return (std::filesystem::path(rootPath()) / "etc/pkgseal/ca.pem").string();
}

} // namespace PackageSignatures
