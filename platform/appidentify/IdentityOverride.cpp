#include "appidentify/IdentityOverride.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace json = boost::json;

namespace Platform {
namespace {

std::optional<std::string> optionalString(const json::object &entry, const char *key, const std::string &where)
{
    const auto *value = entry.if_contains(key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw StandIn::SettingsError(where + ": '" + key + "' must be a string");
    return std::string(value->as_string());
}

std::optional<pid_t> optionalPid(const json::object &entry, const std::string &where)
{
    const auto *value = entry.if_contains("pid");
    if (!value)
        return std::nullopt;
    if (!value->is_int64() || value->get_int64() <= 0)
        throw StandIn::SettingsError(where + ": 'pid' must be a process id");
    return static_cast<pid_t>(value->get_int64());
}

} // namespace

std::vector<IdentityOverride> IdentityOverride::fromSettings(const StandIn::Settings &settings)
{
    const auto *identities = settings.find(SettingsKey);
    if (!identities)
        return {};
    if (!identities->is_array())
        throw StandIn::SettingsError("'identities' must be a list");
    std::vector<IdentityOverride> result;
    for (const auto &item : identities->as_array()) {
        const std::string where = "identities[" + std::to_string(result.size()) + "]";
        if (!item.is_object())
            throw StandIn::SettingsError(where + ": an identity must be an object");
        const auto &entry = item.as_object();
        for (const auto &[key, ignored] : entry) {
            if (key != "busName" && key != "pid" && key != "runningExecutable" && key != "executablePath" &&
                key != "identityDetail")
                throw StandIn::SettingsError(where + ": unknown key '" + std::string(key) + "'");
        }
        IdentityOverride identity;
        identity.m_busName = optionalString(entry, "busName", where);
        identity.m_pid = optionalPid(entry, where);
        identity.m_runningExecutable = optionalString(entry, "runningExecutable", where);
        identity.m_executablePath = optionalString(entry, "executablePath", where);
        identity.m_identityDetail = optionalString(entry, "identityDetail", where);
        const int selectors =
            identity.m_busName.has_value() + identity.m_pid.has_value() + identity.m_runningExecutable.has_value();
        if (selectors != 1)
            throw StandIn::SettingsError(where + ": name exactly one of 'busName', 'pid' and 'runningExecutable'");
        result.push_back(std::move(identity));
    }
    return result;
}

bool IdentityOverride::matches(const std::string &busName, pid_t pid, const std::string &executable) const
{
    return (m_busName && *m_busName == busName) || (m_pid && *m_pid == pid) ||
           (m_runningExecutable && *m_runningExecutable == executable);
}

Identity IdentityOverride::applyTo(Identity identity) const
{
    if (m_executablePath)
        identity.executablePath = *m_executablePath;
    if (m_identityDetail)
        identity.identityDetail = *m_identityDetail;
    return identity;
}

} // namespace Platform
