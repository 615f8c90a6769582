#pragma once

#include <memory>
#include <string>

struct udev_device;
namespace sdbus {
class IConnection;
}

namespace DevicePortgate {

class DeviceManager;
class IDeviceBase;
class Whitelist;

/// Turns udev devices into device objects, each published below its subsystem's path.
class DeviceFactory {
public:
    DeviceFactory(sdbus::IConnection &connection, DeviceManager &manager, Whitelist &usb, Whitelist &uvc,
                  Whitelist &usbSerial);

    /// None for an action other than "add", an unknown subsystem or a USB interface (whose class
    /// goes to its registered USB device instead).
    std::unique_ptr<IDeviceBase> createDevice(const std::string &subsystem, udev_device *device);

private:
    IDeviceBase *registeredParent(udev_device *parent) const;

    sdbus::IConnection &m_connection;
    DeviceManager &m_manager;
    Whitelist &m_usb;
    Whitelist &m_uvc;
    Whitelist &m_usbSerial;
    // Numbers are never given twice during a run.
    unsigned m_usbCount = 0;
    unsigned m_uvcCount = 0;
    unsigned m_serialCount = 0;
};

} // namespace DevicePortgate
