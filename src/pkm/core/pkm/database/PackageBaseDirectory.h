#pragma once

#include <filesystem>

namespace Core::PKM {

/// Removes a package's base directory with everything in it, its operation state files last: a
/// removal cut short leaves the state file that makes the next start finish it.
void removePackageBaseDirectory(const std::filesystem::path &baseDirectory);

} // namespace Core::PKM
