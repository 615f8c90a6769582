#pragma once

#include "foundation/DBusUserManager.h"
#include "configuration/Configuration.h"
#include "controller/DBusHookInvoker.h"
#include "controller/DeveloperModeProxy.h"
#include "controller/GlimmarkProxy.h"
#include "controller/LaunchwrightProxy.h"
#include "controller/KeptBusConnections.h"
#include "controller/TrustedSourcesProxy.h"
#include "database/DatabasePathResolver.h"
#include "database/FSDatabase.h"
#include "trustedsources/DBusPrompter.h"
#include "trustedsources/SQLiteDatabase.h"

/// The daemon's long-lived services. Each getter makes its object on the first call and hands out
/// that one object until the process exits, when it is deleted.
namespace Daemon {

/// Read from "/etc/pkm/pkm.conf" under the root file system; never fails.
Core::Configuration &getConfiguration();
Core::PKM::DatabasePathResolver &getDatabasePathResolver();
Core::PKM::FSDatabase &getDatabase();
Core::PKM::DBusHookInvoker &getHookInvoker();
Core::PKM::GlimmarkProxy &getGlimmarkProxy();
/// The first call throws the bus library's error when the system bus cannot be reached.
Core::PKM::LaunchwrightProxy &getLaunchwrightProxy();
/// The first call throws the bus library's error when the system bus cannot be reached.
Core::PKM::DeveloperModeProxy &getDeveloperModeProxy();
/// The daemon's own trusted-sources object as package operations reach it, over the bus. The first
/// call throws the bus library's error when the system bus cannot be reached.
Core::PKM::TrustedSourcesProxy &getTrustedSourcesProxy();
/// Opened from the configured file; a store that cannot be opened stays unopened and refuses
/// every operation, while the daemon goes on.
Core::TrustedSources::SQLiteDatabase &getTrustedSourcesDatabase();
/// Asks on the session bus of a logged-in administrator.
Core::TrustedSources::DBusPrompter &getTrustedSourcesPrompter();
/// Never fails; without the user-manager service every question to it fails.
Common::DBusUserManager &getUserManager();

/// The current user's session bus, where the user's own services (notifier, launcher, hooks) live:
/// one kept connection, shared by all of them.
Core::PKM::KeptBusConnections &getCurrentUserSessionBus();
Core::PKM::BusConnector currentUserSessionBus();
/// The system bus as the hook services on it are called: one kept connection of its own, apart
/// from the one the daemon serves on.
Core::PKM::KeptBusConnections &getHookServicesSystemBus();

} // namespace Daemon
