#pragma once

#include <filesystem>
#include <string>

namespace Setguard::Core {

/// Where the daemon's files live.
class IConfiguration {
public:
    virtual ~IConfiguration() = default;

    /// The list of managed applications.
    virtual std::filesystem::path applicationsFilePath() const = 0;
    /// An application's schema, shipped in its package.
    virtual std::filesystem::path schemaPath(const std::string &applicationId) const = 0;
    /// The settings an administrator set for all users.
    virtual std::filesystem::path settingsPath(const std::string &applicationId) const = 0;
    /// A user's own settings, below the user's home directory.
    virtual std::filesystem::path userSettingsPath(const std::string &userName,
                                                   const std::string &applicationId) const = 0;
    /// The user's home directory; throws std::runtime_error for a user the password database lacks.
    virtual std::filesystem::path homeDirectory(const std::string &userName) const = 0;
};

} // namespace Setguard::Core
