/*
 * Turns certificate groups and subgroup numbers into lower-case names, with "unknown" for a value
 * that has none.
 */
#include "PackageSignatures/Group.h"

#include <array>
#include <utility>

namespace PackageSignatures {

std::string groupToString(Group group)
{
    switch (group) {
    case Group::Developer:
        return "developer";
    case Group::Source:
        return "source";
    // Listed instead of a default, so that compilers can warn about an enumerator added later
    // without a name.
    case Group::Unknown:
        break;
    }
    return "unknown";
}

std::string subgroupToString(int subgroup)
{
    // The array's size must grow with the list. subgroup is a plain int, so a number outside the
    // enumeration is allowed and matches no entry.
    static const std::array<std::pair<Subgroup, const char *>, 9> names{{
        {Subgroup::Regular, "regular"},
        {Subgroup::Antivirus, "antivirus"},
        {Subgroup::Extended, "extended"},
        {Subgroup::Mdm, "mdm"},
        {Subgroup::Auth, "auth"},
        {Subgroup::Market, "market"},
        {Subgroup::SystemApp, "systemapp"},
        {Subgroup::SubstituteComponent, "substitutecomponent"},
        {Subgroup::System, "system"},
    }};
    for (const auto &[value, name] : names)
        if (static_cast<int>(value) == subgroup)
            return name;
    return "unknown";
}

} // namespace PackageSignatures
