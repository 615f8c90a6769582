/*
 * Builds the daemon's shared services as function-local statics: a constructor that throws leaves
 * the next call to try again, and simultaneous first calls wait for one construction. The getters
 * call one another for what they need: the database takes the path resolver, which takes the
 * configuration, and the hook invoker takes both kept bus connections. Statics are destroyed in
 * reverse order of completed construction, so a service fetched while another is being made
 * outlives it.
 */
#include "ProcessInstances.h"

#include "foundation/SessionBus.h"

#include <cstdlib>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>

namespace Daemon {

Core::Configuration &getConfiguration()
{
    static const auto instance = std::make_unique<Core::Configuration>();
    return *instance;
}

Core::PKM::DatabasePathResolver &getDatabasePathResolver()
{
    static const auto instance = std::make_unique<Core::PKM::DatabasePathResolver>(getConfiguration());
    return *instance;
}

Core::PKM::FSDatabase &getDatabase()
{
    // The resolver is fetched before the database is made, so it and the configuration are still
    // there when the database is destroyed.
    static const auto instance = [] {
        auto &resolver = getDatabasePathResolver();
        return std::make_unique<Core::PKM::FSDatabase>(getConfiguration(), resolver);
    }();
    return *instance;
}

Core::PKM::DBusHookInvoker &getHookInvoker()
{
    static const auto instance = std::make_unique<Core::PKM::DBusHookInvoker>(
        getHookServicesSystemBus().connector(), currentUserSessionBus());
    return *instance;
}

Core::PKM::GlimmarkProxy &getGlimmarkProxy()
{
    static const auto instance = std::make_unique<Core::PKM::GlimmarkProxy>(currentUserSessionBus());
    return *instance;
}

Core::PKM::KeptBusConnections &getCurrentUserSessionBus()
{
    // The user manager is asked inside the address function, so the address follows whichever user
    // is current when that function runs.
    static const auto instance = std::make_unique<Core::PKM::KeptBusConnections>(
        [] { return Common::currentUserSessionBusAddress([] { return getUserManager().currentUserId(); }); },
        &Common::connectToUserSessionBus);
    return *instance;
}

Core::PKM::BusConnector currentUserSessionBus()
{
    return getCurrentUserSessionBus().connector();
}

Core::PKM::KeptBusConnections &getHookServicesSystemBus()
{
    static const auto instance = std::make_unique<Core::PKM::KeptBusConnections>(
        [] {
            // The variable may be unset, and a std::string must not be built from null. The
            // connect function ignores this address, because the bus library finds the system bus
            // itself.
            const char *address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
            return std::string(address ? address : "unix:path=/run/dbus/system_bus_socket");
        },
        [](const std::string &) { return sdbus::createSystemBusConnection(); });
    return *instance;
}

Core::PKM::LaunchwrightProxy &getLaunchwrightProxy()
{
    static const auto instance = std::make_unique<Core::PKM::LaunchwrightProxy>();
    return *instance;
}

Core::PKM::TrustedSourcesProxy &getTrustedSourcesProxy()
{
    static const auto instance = std::make_unique<Core::PKM::TrustedSourcesProxy>();
    return *instance;
}

Core::PKM::DeveloperModeProxy &getDeveloperModeProxy()
{
    static const auto instance = std::make_unique<Core::PKM::DeveloperModeProxy>();
    return *instance;
}

Core::TrustedSources::SQLiteDatabase &getTrustedSourcesDatabase()
{
    static const auto instance = std::make_unique<Core::TrustedSources::SQLiteDatabase>(getConfiguration());
    return *instance;
}

Core::TrustedSources::DBusPrompter &getTrustedSourcesPrompter()
{
    static const auto instance = std::make_unique<Core::TrustedSources::DBusPrompter>(
        [] { return Common::connectToSessionBus(Common::SessionBusUser::Administrator); });
    return *instance;
}

Common::DBusUserManager &getUserManager()
{
    static const auto instance = std::make_unique<Common::DBusUserManager>();
    return *instance;
}

} // namespace Daemon
