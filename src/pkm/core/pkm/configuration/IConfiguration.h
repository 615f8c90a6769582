#pragma once

#include <filesystem>

namespace Core {

/// The package manager's four configured locations, each already under the root file system.
class IConfiguration {
public:
    virtual ~IConfiguration() = default;

    virtual const std::filesystem::path &pkmDatabaseDirectory() const = 0;
    virtual const std::filesystem::path &pkmTempDirectory() const = 0;
    virtual const std::filesystem::path &pkmHookDirectory() const = 0;
    virtual const std::filesystem::path &trustedSourcesDatabasePath() const = 0;
};

} // namespace Core
