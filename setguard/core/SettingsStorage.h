#pragma once

#include "core/IConfiguration.h"
#include "core/IUserManager.h"
#include "core/SafeDirectory.h"
#include "types/ManagedConfig.h"
#include "types/MiniConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace Setguard::Core {

/// The daemon's files: the list of managed applications (kept in memory and in its file), schemas,
/// and the global and per-user stored values. Failures of the file system, the password database
/// and the readers leave as exceptions.
class SettingsStorage {
public:
    /// Loads the list of managed applications (a missing file is an empty list).
    SettingsStorage(std::shared_ptr<IConfiguration> configuration, std::shared_ptr<IUserManager> users);

    const std::vector<std::string> &applications() const { return m_applications; }
    bool contains(const std::string &applicationId) const;
    bool hasSchema(const std::string &applicationId) const;
    /// False (with a warning) when the id is managed already or is no application id.
    bool addApplication(const std::string &applicationId);
    /// Drops the application and deletes its stored values; false when it was not managed.
    bool removeApplication(const std::string &applicationId);

    Types::Managed::Config readSchema(const std::string &applicationId) const;
    Types::Mini::Config readGlobalSettings(const std::string &applicationId) const;
    Types::Mini::Config readUserSettings(const std::string &applicationId, const std::string &userName) const;
    void writeGlobalSettings(const Types::Mini::Config &values, const std::string &applicationId);
    /// Directories created on the way belong to the user (userId as user and group).
    void writeUserSettings(const Types::Mini::Config &values, const std::string &applicationId,
                           const std::string &userName, UserId userId);

    /// Where a user's settings file of the application is, for log lines: its path, or why there is
    /// none. Never throws.
    std::string userSettingsPlace(const std::string &applicationId, const std::string &userName) const noexcept;

private:
    /// A settings file: the directory it is reached from, the way below it and its name.
    struct Place {
        std::filesystem::path base;
        std::filesystem::path below;
        std::string name;
        std::filesystem::path whole() const { return base / below / name; }
    };

    Place globalPlace(const std::string &applicationId) const;
    Place userPlace(const std::string &applicationId, const std::string &userName) const;
    static Types::Mini::Config readAt(const Place &place);
    std::vector<std::string> readListFile() const;
    void writeListFile(const std::vector<std::string> &lines) const;
    void deleteStoredValues(const std::string &applicationId) const;

    std::vector<std::string> m_applications;
    std::shared_ptr<IConfiguration> m_configuration;
    std::shared_ptr<IUserManager> m_users;
};

} // namespace Setguard::Core
