#pragma once

#include <filesystem>

/// Where a path lies, decided on its text alone (after "." and ".." are resolved), so that a
/// decision never depends on links an untrusted party may have placed.
namespace Core::PKM {

/// True when the path names something strictly inside the directory.
bool isWithin(const std::filesystem::path &path, const std::filesystem::path &directory);

/// True when both name the same place; a trailing "/" does not count.
bool isSameLocation(const std::filesystem::path &first, const std::filesystem::path &second);

} // namespace Core::PKM
