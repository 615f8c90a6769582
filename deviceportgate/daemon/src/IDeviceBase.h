#pragma once

namespace DevicePortgate {

/// Any device object the manager keeps; `parent` is a non-owning link that the manager clears
/// before the parent goes.
class IDeviceBase {
public:
    explicit IDeviceBase(IDeviceBase *parent = nullptr)
        : parent(parent)
    {
    }
    virtual ~IDeviceBase() = default;

    IDeviceBase *parent = nullptr;
};

} // namespace DevicePortgate
