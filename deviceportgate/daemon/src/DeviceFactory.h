#pragma once

#include <memory>
#include <string>

struct udev_device;
namespace sdbus {
class IConnection;
class IProxy;
} // namespace sdbus

namespace DevicePortgate {

class DeviceManager;
class IDeviceBase;
class Whitelist;

/// Turns udev devices into device objects, each published below its subsystem's path.
class DeviceFactory {
public:
    /// Devices are published on `connection`; their Open asks `userManager` for the current user.
    DeviceFactory(sdbus::IConnection &connection, sdbus::IProxy &userManager, DeviceManager &manager, Whitelist &usb,
                  Whitelist &uvc, Whitelist &usbSerial);

    /// None for an action other than "add", an unknown subsystem or a USB interface (whose class
    /// goes to its registered USB device instead).
    std::unique_ptr<IDeviceBase> createDevice(const std::string &subsystem, udev_device *device);

private:
    IDeviceBase *registeredParent(udev_device *parent) const;

    sdbus::IConnection &m_connection;
    sdbus::IProxy &m_userManager;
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
