#pragma once

#include "controller/Controller.h"
#include "controller/IDeveloperModeProxy.h"
#include "controller/IImaKeyring.h"
#include "controller/ITrustedSourcesProxy.h"
#include "controller/Middlewares.h"
#include "database/IDatabasePathResolver.h"

namespace Daemon {

/// The services that the steps of package operations call; each must outlive every operation of the
/// controller (the daemon stops its package worker before it destroys any of them).
struct PackageStepServices {
    Core::PKM::Controller &controller;
    Core::PKM::ITrustedSourcesProxy &trustedSources;
    Core::PKM::IDeveloperModeProxy &developerMode;
    Core::PKM::IImaKeyring &imaKeyring;
    const Core::PKM::IDatabasePathResolver &resolver;
};

/// Every step of package operations, each list in the order its steps run.
Core::PKM::Middlewares packageSteps(const PackageStepServices &services);

} // namespace Daemon
