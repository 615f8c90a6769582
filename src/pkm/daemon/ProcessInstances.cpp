#include "ProcessInstances.h"

#include "common/SessionBus.h"

#include <memory>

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

Core::PKM::LaunchwrightProxy &getLaunchwrightProxy()
{
    static const auto instance = std::make_unique<Core::PKM::LaunchwrightProxy>();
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
