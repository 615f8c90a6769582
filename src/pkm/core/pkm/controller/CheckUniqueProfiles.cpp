/*
 * Refuses a new RPM package whose exclusive subgroup is already held by an installed one. It
 * compares the subgroup with the "certificate.subgroup" values that the controller puts into
 * package records. Both controller queries take its shared lock, so this step must not run while
 * the same thread holds that mutex.
 */
#include "controller/CheckUniqueProfiles.h"

#include "foundation/Error.h"
#include "package/RpmPackage.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace Core::PKM {
namespace {

constexpr std::array<std::string_view, 2> ExclusiveProfiles = {"antivirus", "mdm"};

} // namespace

CheckUniqueProfiles::CheckUniqueProfiles(Controller &controller)
    : m_controller(controller)
{
}

void CheckUniqueProfiles::run(const std::shared_ptr<Package> &package, const Parameters &)
{
    // An installed id is an upgrade and passes here; otherwise the package's own record would
    // count as the conflict.
    if (!std::dynamic_pointer_cast<const RpmPackage>(package) || m_controller.isPackageInstalled(package->id()))
        return;
    const std::string &subgroup = package->developer().subgroup();
    if (std::find(ExclusiveProfiles.begin(), ExclusiveProfiles.end(), subgroup) == ExclusiveProfiles.end())
        return;
    // A record without a subgroup holds no profile.
    for (const auto &record : m_controller.getPackageList()) {
        if (recordValue(record, "certificate.subgroup") == subgroup)
            throw Common::Error(Common::make_error_code(Common::ErrorCode::PackageProfileConflict),
                                "A package with " + subgroup + " profile is already installed");
    }
}

} // namespace Core::PKM
