/*
 * Answers the device identifier, read once from the settings at construction.
 */
#include "deviceid/DeviceIdService.h"

namespace Platform {

DeviceIdService::DeviceIdService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"deviceId", StandIn::ReplyType::None}})
    , m_deviceId(host.settings.stringOr(DeviceIdKey, DefaultDeviceId))
{
    registerAdaptor();
}

DeviceIdService::~DeviceIdService()
{
    unregisterAdaptor();
}

void DeviceIdService::deviceId(sdbus::Result<std::string> &&result)
{
    // The behaviour argument is ignored, as the identifier comes from m_deviceId; DefaultDeviceId
    // stands there when the settings give none.
    m_methods.serve(std::move(result), "deviceId", {},
                    [this](const StandIn::Behaviour &) { return std::tuple(m_deviceId); });
}

} // namespace Platform
