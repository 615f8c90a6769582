/*
 * Throws before extraction when an RPM package carries the system developer certificate; the cast
 * gives null for other kinds of package, which pass this step.
 */
#include "controller/CheckPackageNonSystem.h"

#include "foundation/Error.h"
#include "package/RpmPackage.h"

namespace Core::PKM {

void CheckPackageNonSystem::run(const std::shared_ptr<Package> &package, const Parameters &)
{
    const auto rpm = std::dynamic_pointer_cast<const RpmPackage>(package);
    if (!rpm || !rpm->developerCertificate().isSystemDeveloperCertificate())
        return;
    throw Common::Error(Common::make_error_code(Common::ErrorCode::SystemPackageInstallationAttempt),
                        "System package installation is not allowed");
}

} // namespace Core::PKM
