/*
 * Answers the two developer-mode queries through m_methods, with false as the default reply, and
 * emits the terminal signal on request.
 */
#include "developermode/DeveloperModeService.h"

namespace Platform {

DeveloperModeService::DeveloperModeService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), ru::zyl::developermode_adaptor::INTERFACE_NAME, host,
                {{"IsEnabled", StandIn::ReplyType::Boolean}, {"IsTerminalEnabled", StandIn::ReplyType::Boolean}})
{
    registerAdaptor();
}

DeveloperModeService::~DeveloperModeService()
{
    unregisterAdaptor();
}

void DeveloperModeService::IsEnabled(sdbus::Result<bool> &&result)
{
    // The lambda supplies the reply: the configured one, or false without it. The tuple holds the
    // method's single output value.
    m_methods.serve(std::move(result), "IsEnabled", {},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(behaviour.replyOr(false)); });
}

void DeveloperModeService::IsTerminalEnabled(sdbus::Result<bool> &&result)
{
    m_methods.serve(std::move(result), "IsTerminalEnabled", {},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(behaviour.replyOr(false)); });
}

// Only emits the signal; what IsTerminalEnabled() answers still comes from the configured
// behaviour.
void DeveloperModeService::sendTerminalEnabledChanged(const bool &enabled)
{
    emitTerminalEnabledChanged(enabled);
}

} // namespace Platform
