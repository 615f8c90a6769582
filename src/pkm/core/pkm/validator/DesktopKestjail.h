#pragma once

#include "appcard/ManifestEntry.h"
#include "validator/ISubValidator.h"

#include <optional>
#include <string>

namespace Validator {

/// The checks of a desktop file's sandbox group: which group, its keys, the organisation and
/// application names against the package name, permissions against the profile, the D-Bus and
/// system-service entry points and the launcher library. Sets flag 3 when there is no such group.
class DesktopKestjail : public ISubValidator {
public:
    DesktopKestjail(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;

private:
    void checkGroups();
    void checkKeys();
    void checkOrganizationName();
    void checkApplicationName();
    void checkReservedNameParts();
    void checkPackageName();
    void checkDBusEntry();
    void checkSystemService();
    void checkPermissions();
    void checkLauncherLibrary();
    void checkDashInName();

    bool m_nameHasDash = false;
    bool m_dashBreaksExec = false;
    std::optional<AppCard::ManifestEntry> m_entry;
    const char *m_sandboxGroup = nullptr;
};

} // namespace Validator
