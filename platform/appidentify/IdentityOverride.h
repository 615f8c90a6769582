#pragma once

#include "standin/Settings.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Platform {

/// The identity of a bus name's owner as the identification service reports it.
struct Identity {
    std::string executablePath;
    std::string identityDetail;
};

/// One entry of the "identities" configuration: a caller chosen by its bus name, its process id or
/// the executable it really runs, and the identity to report for it instead of the real one.
class IdentityOverride {
public:
    static constexpr const char *SettingsKey = "identities";

    /// The entries of "identities", in order; throws StandIn::SettingsError naming the bad entry.
    static std::vector<IdentityOverride> fromSettings(const StandIn::Settings &settings);

    bool matches(const std::string &busName, pid_t pid, const std::string &executable) const;
    /// The real identity with the fields this entry gives replaced.
    Identity applyTo(Identity identity) const;

private:
    std::optional<std::string> m_busName;
    std::optional<pid_t> m_pid;
    std::optional<std::string> m_runningExecutable;
    std::optional<std::string> m_executablePath;
    std::optional<std::string> m_identityDetail;
};

} // namespace Platform
