#include "ProcessInstances.h"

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

} // namespace Daemon
