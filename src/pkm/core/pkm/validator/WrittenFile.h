#pragma once

#include "validator/HomePathScan.h"

#include <filesystem>

namespace Validator {

/// What the extraction learnt of a regular file while writing it, which stands for reading or
/// querying the written copy again.
struct WrittenFile {
    /// Of the content, made as it was written.
    HomePathScan scan;
    /// The permission bits set on the open file.
    std::filesystem::perms permissions = std::filesystem::perms::none;
};

} // namespace Validator
