#pragma once

#include "DeviceSubsystem.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace DevicePortgate {

/// One allow-list rule: key -> values, keys in bytewise order, values as given.
using Rule = std::map<std::string, std::vector<std::string>>;
using RuleList = std::vector<Rule>;
/// A rule's index form: key -> the set of its values.
using Criteria = std::unordered_map<std::string, std::unordered_set<std::string>>;

/// A rule as it travels on the bus: criterion id -> values.
using WireRule = std::map<std::uint32_t, std::vector<std::string>>;
using WireRuleList = std::vector<WireRule>;

/// The key of a criterion id; throws std::invalid_argument for an id that names no key.
std::string ruleKeyName(std::uint32_t id);
Rule fromWire(const WireRule &rule);
WireRule toWire(const Rule &rule);

/// The fixed key sets an allow-list knows.
struct RuleKeys {
    std::set<std::string> callerKeys;
    std::set<std::string> deviceKeys;
    std::set<std::string> nameKeys;

    static RuleKeys of(DeviceSubsystem subsystem);
    bool isValid(const Rule &rule) const;
};

Criteria criteriaOf(const Rule &rule);

} // namespace DevicePortgate
