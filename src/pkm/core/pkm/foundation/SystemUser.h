#pragma once

#include "foundation/SystemGroup.h"

#include <cstdint>
#include <set>
#include <string>

namespace Common {

/// A user of the system's password database with every group it belongs to, the primary one included.
struct SystemUser {
    uint32_t id = 0;
    std::string name;
    std::set<SystemGroup> groups;

    bool isMemberOf(uint32_t groupId) const { return groups.count(SystemGroup{groupId, {}}) != 0; }
};

} // namespace Common
