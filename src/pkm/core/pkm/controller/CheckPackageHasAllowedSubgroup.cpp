/*
 * Refuses a package before extraction when its developer's subgroup is in a fixed set. The match
 * is exact and case-sensitive, so other subgroups, the empty one included, pass.
 */
#include "controller/CheckPackageHasAllowedSubgroup.h"

#include "foundation/Error.h"

#include <set>
#include <string>

namespace Core::PKM {
namespace {

// The set is built on the first call and shared by later ones.
const std::set<std::string> &disallowedSubgroups()
{
    static const std::set<std::string> subgroups = {"substitutecomponent"};
    return subgroups;
}

} // namespace

void CheckPackageHasAllowedSubgroup::run(const std::shared_ptr<Package> &package, const Parameters &)
{
    const std::string &subgroup = package->developer().subgroup();
    if (!disallowedSubgroups().contains(subgroup))
        return;
    throw Common::Error(Common::make_error_code(Common::ErrorCode::DisallowedDeveloperSubgroup),
                        "The package has a developer signature with a disallowed subgroup: " + subgroup);
}

} // namespace Core::PKM
