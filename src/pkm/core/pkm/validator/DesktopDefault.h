#pragma once

#include "appcard/ManifestEntry.h"
#include "validator/ISubValidator.h"

#include <optional>
#include <set>
#include <string>

namespace Validator {

/// The checks every application's desktop file shares: its groups, and in "Desktop Entry" Name,
/// Icon, Type, Exec and the toolkit, with the presentation groups "X-Talvor-Application" and
/// "X-Talvor-SplashScreen". Leaves flags 0 (seen), 1 (QML-only) and 2 (kvarda toolkit) in the log.
class DesktopDefault : public ISubValidator {
public:
    DesktopDefault(std::shared_ptr<RpmMeta> meta, std::shared_ptr<Config> config, std::shared_ptr<Logger> logger);

    void validate(const std::string &packagePath, const std::string &localFile) override;

private:
    void checkGroups();
    void checkApplicationGroup();
    void checkApplicationListValues(const std::string &key, const std::set<std::string> &allowed);
    void checkSplashScreenGroup();
    void checkSplashColor(const std::string &key);
    void checkName();
    void checkIcon();
    void checkType();
    void checkExec();
    void checkApplicationType();

    std::optional<AppCard::ManifestEntry> m_entry;
};

} // namespace Validator
