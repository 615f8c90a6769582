/*
 * Builds the daemon's paths from two roots, one for its own data and one for the schemas that
 * packages ship. With the default root, an application's global settings are in /var/lib/setguard,
 * in a directory named after its id, as settings.json.
 */
#pragma once

#include "core/IConfiguration.h"

namespace Setguard::Core {

/// The daemon's file layout below fixed roots; users' homes come from the password database.
class Configuration : public IConfiguration {
public:
    static constexpr const char *DefaultRoot = "/var/lib/setguard";
    static constexpr const char *DefaultSchemaRoot = "/usr/share";

    explicit Configuration(std::filesystem::path root = DefaultRoot,
                           std::filesystem::path schemaRoot = DefaultSchemaRoot);

    std::filesystem::path applicationsFilePath() const override;
    // Throws std::invalid_argument for an invalid application id, as do settingsPath and
    // userSettingsPath, because the id becomes a path component.
    std::filesystem::path schemaPath(const std::string &applicationId) const override;
    std::filesystem::path settingsPath(const std::string &applicationId) const override;
    std::filesystem::path userSettingsPath(const std::string &userName,
                                           const std::string &applicationId) const override;
    std::filesystem::path homeDirectory(const std::string &userName) const override;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_schemaRoot;
};

} // namespace Setguard::Core
