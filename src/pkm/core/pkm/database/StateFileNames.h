#pragma once

#include <array>
#include <string_view>

namespace Core::PKM {

/// The state files that the operations controller keeps in a package's base directory while an
/// operation runs; they mark interrupted operations, so clean-ups of the directory keep them.
inline constexpr std::string_view InstallStateFile = ".install";
inline constexpr std::string_view UpgradeStateFile = ".upgrade";
inline constexpr std::string_view RemoveStateFile = ".remove";
inline constexpr std::array<std::string_view, 3> stateFileNames = {InstallStateFile, UpgradeStateFile, RemoveStateFile};

} // namespace Core::PKM
