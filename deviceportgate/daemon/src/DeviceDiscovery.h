#pragma once

#include <string>

struct udev_device;

namespace DevicePortgate {

class DeviceFactory;
class IDeviceListener;

/// Whether udev devices of this subsystem and device type are published; either may be absent.
bool isTrackedDevice(const char *subsystem, const char *deviceType);

/// Finds udev's devices: those present at start, then hot-plug events.
class DeviceDiscovery {
public:
    DeviceDiscovery(IDeviceListener &listener, DeviceFactory &factory);

    /// Announces the devices that exist now, each as "add".
    void enumerateDevices();
    /// Runs the monitor loop; returns only when the monitor cannot be set up.
    void monitorDevices();

private:
    void handle(const std::string &action, udev_device *device);

    IDeviceListener &m_listener;
    DeviceFactory &m_factory;
};

} // namespace DevicePortgate
