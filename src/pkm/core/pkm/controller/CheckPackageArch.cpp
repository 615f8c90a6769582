#include "controller/CheckPackageArch.h"

#include "foundation/Error.h"
#include "foundation/Rpm.h"

namespace Core::PKM {

void CheckPackageArch::run(const std::shared_ptr<Package> &package, const Parameters &)
{
    const std::string &architecture = package->architecture();
    if (architecture == "noarch")
        return;
    // Asked on every check: the platform file may change between operations.
    if (architecture == Common::Rpm::platformArchitecture())
        return;
    throw Common::Error(Common::make_error_code(Common::ErrorCode::BadPackageArchitecture),
                        "Package has unsupported architecture: " + architecture);
}

} // namespace Core::PKM
