#pragma once

#include <cstdint>
#include <string>

namespace Validator {

/// One entry of a package's file list as its RPM header records it.
struct FileInfo {
    uint16_t mode = 0;      ///< file type and permission bits (st_mode values)
    std::string path;       ///< absolute path in the package
    std::string linkTarget; ///< target of a symbolic link; empty for other files
    std::string user;
    std::string group;
};

} // namespace Validator
