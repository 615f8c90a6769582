#pragma once

#include "configuration/Configuration.h"
#include "controller/DeveloperModeProxy.h"
#include "controller/LaunchwrightProxy.h"
#include "database/DatabasePathResolver.h"

/// The daemon's long-lived services. Each getter makes its object on the first call and hands out
/// that one object until the process exits, when it is deleted.
namespace Daemon {

/// Read from "/etc/pkm/pkm.conf" under the root file system; never fails.
Core::Configuration &getConfiguration();
Core::PKM::DatabasePathResolver &getDatabasePathResolver();
/// The first call throws the bus library's error when the system bus cannot be reached.
Core::PKM::LaunchwrightProxy &getLaunchwrightProxy();
/// The first call throws the bus library's error when the system bus cannot be reached.
Core::PKM::DeveloperModeProxy &getDeveloperModeProxy();

} // namespace Daemon
