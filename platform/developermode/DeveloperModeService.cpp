#include "developermode/DeveloperModeService.h"

namespace Platform {

DeveloperModeService::DeveloperModeService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"IsEnabled", StandIn::ReplyType::Boolean}})
{
    registerAdaptor();
}

DeveloperModeService::~DeveloperModeService()
{
    unregisterAdaptor();
}

void DeveloperModeService::IsEnabled(sdbus::Result<bool> &&result)
{
    m_methods.serve(std::move(result), "IsEnabled", {},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(behaviour.replyOr(false)); });
}

} // namespace Platform
