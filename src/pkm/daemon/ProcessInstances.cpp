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

Core::PKM::FSDatabase &getDatabase()
{
    static const auto instance = [] {
        auto &resolver = getDatabasePathResolver();
        return std::make_unique<Core::PKM::FSDatabase>(getConfiguration(), resolver);
    }();
    return *instance;
}

Core::PKM::DBusHookInvoker &getHookInvoker()
{
    static const auto instance = std::make_unique<Core::PKM::DBusHookInvoker>(currentUserSessionBus());
    return *instance;
}

Core::PKM::GlimmarkProxy &getGlimmarkProxy()
{
    static const auto instance = std::make_unique<Core::PKM::GlimmarkProxy>(currentUserSessionBus());
    return *instance;
}

Core::PKM::SessionBusConnector currentUserSessionBus()
{
    return [] { return Common::connectToSessionBus(Common::SessionBusUser::CurrentUser); };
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
