#pragma once

#include "controller/IPostDeployMiddleware.h"
#include "controller/IPostRemoveMiddleware.h"
#include "controller/IPostUpgradeMiddleware.h"
#include "controller/IPreExtractMiddleware.h"
#include "controller/IPreInstallMiddleware.h"

#include <memory>
#include <vector>

namespace Core::PKM {

/// The steps of package operations, one ordered list per extension point. A list runs from its
/// first step to its last and is reverted from its last to its first.
struct Middlewares {
    std::vector<std::shared_ptr<IPreExtractMiddleware>> preExtract;
    std::vector<std::shared_ptr<IPreInstallMiddleware>> preInstall;
    std::vector<std::shared_ptr<IPostUpgradeMiddleware>> postUpgrade;
    std::vector<std::shared_ptr<IPostDeployMiddleware>> postDeploy;
    std::vector<std::shared_ptr<IPostRemoveMiddleware>> postRemove;
};

} // namespace Core::PKM
