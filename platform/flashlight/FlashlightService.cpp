/*
 * Answers the flashlight's D-Bus calls from scripted behaviour and keeps the reported state in
 * m_on, which starts from the settings and then follows sendFlashlightOnChanged alone.
 */
#include "flashlight/FlashlightService.h"

namespace Platform {

FlashlightService::FlashlightService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), com::vinta::settings::system::flashlight_adaptor::INTERFACE_NAME, host,
                {{"toggleFlashlight", StandIn::ReplyType::Boolean}})
{
    if (const boost::json::value *on = host.settings.find(OnKey)) {
        if (!on->is_bool())
            throw StandIn::SettingsError("'on' must be true or false");
        m_on = on->get_bool();
    }
    // Registered last, so a wrongly typed setting throws before a call can arrive.
    registerAdaptor();
}

FlashlightService::~FlashlightService()
{
    unregisterAdaptor();
}

void FlashlightService::toggleFlashlight(sdbus::Result<bool> &&result)
{
    m_methods.serve(std::move(result), "toggleFlashlight", {},
                    [](const StandIn::Behaviour &behaviour) { return std::make_tuple(behaviour.replyOr(true)); });
}

void FlashlightService::sendFlashlightOnChanged(const bool &on)
{
    // Stored before the signal goes out, so a client that reads the property on receiving it gets
    // the new state.
    m_on = on;
    emitFlashlightOnChanged(on);
}

} // namespace Platform
