#pragma once

#include "configuration/IConfiguration.h"

namespace Core {

/// The configuration read once from an INI file; a file that cannot be read is logged and the
/// built-in defaults apply, so construction never fails.
class Configuration final : public IConfiguration {
public:
    /// Reads "/etc/pkm/pkm.conf" under the root file system.
    Configuration();
    explicit Configuration(const std::filesystem::path &file);

    const std::filesystem::path &pkmDatabaseDirectory() const override { return m_databaseDirectory; }
    const std::filesystem::path &pkmTempDirectory() const override { return m_tempDirectory; }
    const std::filesystem::path &pkmHookDirectory() const override { return m_hookDirectory; }
    const std::filesystem::path &trustedSourcesDatabasePath() const override { return m_trustedSourcesDatabasePath; }

private:
    std::filesystem::path m_databaseDirectory;
    std::filesystem::path m_tempDirectory;
    std::filesystem::path m_hookDirectory;
    std::filesystem::path m_trustedSourcesDatabasePath;
};

} // namespace Core
