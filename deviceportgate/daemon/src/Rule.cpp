/*
 * Converts allow-list rules between their bus form with numeric ids and their form with named
 * keys, checks them and builds the sets used for matching. The table of key names links both
 * forms, and RuleKeys decides which keys a subsystem accepts.
 */
#include "Rule.h"

#include <array>
#include <stdexcept>

namespace DevicePortgate {

namespace {

// The position is the id on the bus: 0 is "ruleName", 6 is "name". Reordering would change the
// meaning of rules that clients send.
constexpr std::array<const char *, 8> RuleKeyNames = {"ruleName", "appId",   "user", "classes",
                                                      "ids",      "serials", "name", ""};
constexpr std::uint32_t NoKeyId = 7;

// The state file keeps one value between double quotes and a comma, one rule key per line: a value
// holding either separator would come back altered.
bool storable(const std::string &value)
{
    return value.find_first_of(",\n") == std::string::npos;
}

} // namespace

std::string subsystemName(DeviceSubsystem subsystem)
{
    switch (subsystem) {
    case DeviceSubsystem::Usb:
        return "usb";
    case DeviceSubsystem::Uvc:
        return "uvc";
    case DeviceSubsystem::UsbSerial:
        return "usb-serial";
    }
    throw std::invalid_argument("unknown device subsystem");
}

std::string auditEventType(DeviceSubsystem subsystem, const std::string &event)
{
    return subsystemName(subsystem) + "-" + event;
}

std::string ruleKeyName(std::uint32_t id)
{
    if (id >= RuleKeyNames.size())
        throw std::invalid_argument("Invalid whitelist state is provided.");
    return RuleKeyNames[id];
}

Rule fromWire(const WireRule &rule)
{
    Rule result;
    for (const auto &[id, values] : rule)
        result.emplace(ruleKeyName(id), values);
    return result;
}

WireRule toWire(const Rule &rule)
{
    WireRule result;
    for (const auto &[key, values] : rule) {
        // A key not in the table travels as 7, which ruleKeyName() turns into an empty key.
        std::uint32_t id = NoKeyId;
        for (std::uint32_t i = 0; i < NoKeyId; ++i)
            if (key == RuleKeyNames[i])
                id = i;
        result.emplace(id, values);
    }
    return result;
}

RuleKeys RuleKeys::of(DeviceSubsystem subsystem)
{
    RuleKeys keys{{"appId", "user"}, {}, {"ruleName"}};
    if (subsystem == DeviceSubsystem::Uvc)
        keys.deviceKeys = {"name"};
    else
        keys.deviceKeys = {"classes", "ids", "serials"};
    return keys;
}

bool RuleKeys::isValid(const Rule &rule) const
{
    // The limit is 6 keys for USB and USB serial (2 + 3 + 1) and 4 for video (2 + 1 + 1).
    if (rule.empty() || rule.size() > callerKeys.size() + deviceKeys.size() + nameKeys.size())
        return false;
    bool callerSeen = false;
    for (const auto &[key, values] : rule) {
        // A rule names users or applications, not both, and that key needs a value. Device keys
        // may have an empty list.
        if (callerKeys.count(key)) {
            if (callerSeen || values.empty())
                return false;
            callerSeen = true;
        } else if (!deviceKeys.count(key) && !nameKeys.count(key)) {
            return false;
        }
        for (const auto &value : values)
            if (!storable(value))
                return false;
    }
    return true;
}

Criteria criteriaOf(const Rule &rule)
{
    Criteria criteria;
    for (const auto &[key, values] : rule)
        criteria[key].insert(values.begin(), values.end());
    return criteria;
}

} // namespace DevicePortgate
