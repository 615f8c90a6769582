/*
 * Refuses a reserved organisation name before extraction unless the developer's key or subgroup
 * permits it. The two exemptions are tested first, so an exempt developer may use any name as far
 * as this step is concerned.
 */
#include "controller/CheckPackageOrgname.h"

#include "foundation/Error.h"

#include <cstdlib>

namespace Core::PKM {
namespace {

constexpr const char *ReservedOrgname = "ru.zyl";
constexpr const char *ReservedOrgnameSubgroup = "systemapp";
constexpr const char *SystemAppsKeyIdVariable = "PKM_SYSTEM_APPS_DEV_KEY_ID";
constexpr const char *DefaultSystemAppsKeyId = "4c1f9a07e2b85d3316a0c7e9f25b84d06e3a91c7f08b2d5e46c9a13f7e05b8d2";

} // namespace

std::string CheckPackageOrgname::systemAppsDeveloperKeyId()
{
    // Read on each check, so no value is cached between packages.
    const char *value = std::getenv(SystemAppsKeyIdVariable);
    return value ? value : DefaultSystemAppsKeyId;
}

void CheckPackageOrgname::run(const std::shared_ptr<Package> &package, const Parameters &)
{
    const PackageDeveloper &developer = package->developer();
    if (developer.keyId() == systemAppsDeveloperKeyId())
        return;
    if (developer.subgroup() == ReservedOrgnameSubgroup)
        return;
    // Only the exact name is reserved: "ru.zyl" is refused here, while "ru.zyl.tools" would pass.
    if (package->orgname() != ReservedOrgname)
        return;
    throw Common::Error(Common::make_error_code(Common::ErrorCode::PackageHasDisallowedOrgname),
                        std::string("Package has a disallowed organization name: ") + ReservedOrgname);
}

} // namespace Core::PKM
