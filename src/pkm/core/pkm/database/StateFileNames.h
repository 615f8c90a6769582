#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace Core::PKM {

/// The state files that the operations controller keeps in a package's base directory while an
/// operation runs; they mark interrupted operations, so clean-ups of the directory keep them.
inline constexpr std::string_view InstallStateFile = ".install";
inline constexpr std::string_view UpgradeStateFile = ".upgrade";
inline constexpr std::string_view RemoveStateFile = ".remove";
inline constexpr std::array<std::string_view, 3> stateFileNames = {InstallStateFile, UpgradeStateFile, RemoveStateFile};

/// Where a state file's next content is written before it replaces the file.
inline std::filesystem::path stateFileUpdate(const std::filesystem::path &stateFile)
{
    return stateFile.string() + ".new";
}

} // namespace Core::PKM
