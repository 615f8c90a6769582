#pragma once

#include "IDeviceBase.h"

#include <memory>
#include <string>

namespace DevicePortgate {

/// Told of udev events with the device object made for them (possibly none).
class IDeviceListener {
public:
    virtual ~IDeviceListener() = default;
    virtual void onDeviceEvent(const std::string &action, const std::string &key,
                               std::unique_ptr<IDeviceBase> device) = 0;
};

} // namespace DevicePortgate
