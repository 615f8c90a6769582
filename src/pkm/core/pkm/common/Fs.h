#pragma once

#include <filesystem>

/// Every file-system access of the package-manager programs goes through these functions.
namespace Common::Fs {

/// The root of the file system the package manager works on: "PKM_ROOT_FS" when set (even
/// empty), else "/". Read on every call.
std::filesystem::path rootFsPath();

/// The path without its root part ("/etc/x" gives "etc/x").
std::filesystem::path relativePath(const std::filesystem::path &path);

}  // namespace Common::Fs
