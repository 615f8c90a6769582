/*
 * Assembles the steps that the controller runs around a package operation, one list for each phase
 * from preExtract to postRemove. The steps are created once, when the daemon starts, and get the
 * services they need as references from PackageStepServices. Several steps share the same trusted
 * sources service, and two are given the controller that will run them, so it has to exist before
 * this is called.
 */
#include "PackageSteps.h"

#include "controller/BindPackageToSource.h"
#include "controller/CheckPackageArch.h"
#include "controller/CheckPackageHasAllowedSource.h"
#include "controller/CheckPackageHasAllowedSubgroup.h"
#include "controller/CheckPackageNonSystem.h"
#include "controller/CheckPackageOrgname.h"
#include "controller/CheckPackageSignature.h"
#include "controller/CheckUniqueProfiles.h"
#include "controller/GenerateSealdResource.h"
#include "controller/MoveFilesWithOldSKID.h"
#include "controller/RemovePackageSpecificDirectories.h"
#include "controller/RemovePwaPackages.h"
#include "controller/StoreAndLoadDeveloperCert.h"
#include "controller/TrustInternalPackageSource.h"
#include "controller/TrustPackageSource.h"

#include <memory>

using namespace Core::PKM;

namespace Daemon {

Middlewares packageSteps(const PackageStepServices &services)
{
    Middlewares steps;
    // The source is trusted only once the package passed every other check.
    steps.preExtract = {
        std::make_shared<CheckPackageNonSystem>(),
        std::make_shared<CheckPackageArch>(),
        std::make_shared<CheckPackageOrgname>(),
        std::make_shared<CheckPackageHasAllowedSource>(services.trustedSources),
        std::make_shared<CheckPackageHasAllowedSubgroup>(),
        std::make_shared<CheckPackageSignature>(),
        std::make_shared<CheckUniqueProfiles>(services.controller),
        std::make_shared<TrustPackageSource>(services.trustedSources),
    };
    // Trusting the internal source comes before BindPackageToSource, which works with the same
    // trusted sources service; keep that order when adding a step.
    steps.preInstall = {
        std::make_shared<TrustInternalPackageSource>(services.trustedSources),
        std::make_shared<StoreAndLoadDeveloperCert>(services.imaKeyring),
        std::make_shared<BindPackageToSource>(services.trustedSources),
    };
    // The resolver is the only service this phase needs.
    steps.postDeploy = {std::make_shared<GenerateSealdResource>(services.resolver)};
    steps.postUpgrade = {std::make_shared<MoveFilesWithOldSKID>()};
    // RemovePwaPackages receives the very controller whose removal it follows. It is passed by
    // reference, so the steps do not own it.
    steps.postRemove = {
        std::make_shared<RemovePackageSpecificDirectories>(services.developerMode),
        std::make_shared<RemovePwaPackages>(services.controller),
    };
    return steps;
}

} // namespace Daemon
