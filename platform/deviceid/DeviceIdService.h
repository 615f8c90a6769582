#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.instance_unique_device_id_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Platform {

/// The device-identifier service: answers the identifier of its configuration ("deviceId").
class DeviceIdService final : public sdbus::AdaptorInterfaces<org::instance_unique_device_id_adaptor> {
public:
    static constexpr const char *BusName = "org.instance_unique_device_id";
    static constexpr const char *ObjectPath = "/org/instance_unique_device_id";
    /// The configuration key of the identifier to answer.
    static constexpr const char *DeviceIdKey = "deviceId";
    /// The identifier answered when the configuration names none.
    static constexpr const char *DefaultDeviceId = "0123456789abcdef0123456789abcdef";

    explicit DeviceIdService(const StandIn::Host &host);
    ~DeviceIdService();

private:
    void deviceId(sdbus::Result<std::string> &&result) override;

    StandIn::ScriptedMethods m_methods;
    std::string m_deviceId;
};

} // namespace Platform
