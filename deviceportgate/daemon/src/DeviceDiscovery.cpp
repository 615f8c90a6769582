/*
 * Turns udev devices into device objects and events for a listener. A scan of the existing devices
 * and a blocking netlink loop both feed handle(), which drops untracked devices, has the factory
 * build an object and passes it on with the action and the sysfs path. For actions such as
 * "remove" the object is empty, and the listener has only the path to go by.
 */
#include "DeviceDiscovery.h"

#include "DeviceFactory.h"
#include "IDeviceListener.h"
#include "Log.h"

#include <cstring>
#include <libudev.h>
#include <map>
#include <poll.h>
#include <set>

namespace DevicePortgate {

bool isTrackedDevice(const char *subsystem, const char *deviceType)
{
    // "(null)" is the text handle() puts in for a missing device type, so those two subsystems
    // match only devices without one. A "usb" device without a type is not tracked.
    static const std::map<std::string, std::set<std::string>> tracked = {
        {"usb", {"usb_device", "usb_interface"}}, {"video4linux", {"(null)"}}, {"usb-serial", {"(null)"}}};
    if (!subsystem || !deviceType)
        return false;
    const auto types = tracked.find(subsystem);
    return types != tracked.end() && types->second.count(deviceType);
}

DeviceDiscovery::DeviceDiscovery(IDeviceListener &listener, DeviceFactory &factory)
    : m_listener(listener)
    , m_factory(factory)
{
}

// Takes over the caller's reference to the device and drops it on both ways out. The last unref
// follows the listener call because the path string belongs to the device.
void DeviceDiscovery::handle(const std::string &action, udev_device *device)
{
    const char *subsystem = udev_device_get_subsystem(device);
    const char *type = udev_device_get_devtype(device);
    const char *deviceType = type ? type : "(null)";
    if (!isTrackedDevice(subsystem, deviceType)) {
        udev_device_unref(device);
        return;
    }
    auto object = m_factory.createDevice(subsystem, device);
    // An interface has no object of its own: the factory recorded it on its USB device.
    if (std::strcmp(deviceType, "usb_interface") != 0)
        m_listener.onDeviceEvent(action, udev_device_get_syspath(device), std::move(object));
    udev_device_unref(device);
}

void DeviceDiscovery::enumerateDevices()
{
    udev *context = udev_new();
    if (!context) {
        logWarning("Failed to init udev context, already existing devices cannot be discovered.");
        return;
    }
    udev_enumerate *enumerator = udev_enumerate_new(context);
    if (!enumerator) {
        logWarning("Failed to get already existing devices.");
        udev_unref(context);
        return;
    }
    udev_enumerate_scan_devices(enumerator);
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerator))
    {
        // A device unplugged since the scan gives null here and is skipped.
        if (udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)))
            handle("add", device);
    }
    udev_enumerate_unref(enumerator);
    udev_unref(context);
}

void DeviceDiscovery::monitorDevices()
{
    udev *context = udev_new();
    if (!context) {
        logError("Failed to init udev context, device discovery is disabled.");
        return;
    }
    // The "udev" source delivers events after udev has processed its rules, unlike "kernel", which
    // delivers them before.
    udev_monitor *monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor) {
        logError("Failed to init udev monitor, device discovery is disabled.");
        udev_unref(context);
        return;
    }
    udev_monitor_enable_receiving(monitor);
    pollfd watched{udev_monitor_get_fd(monitor), POLLIN, 0};
    if (watched.fd < 0) {
        logError("Failed to setup device polling, device discovery is disabled.");
    } else {
        // With no timeout poll() doesn't return 0, so the loop doesn't end by itself; the clean-up
        // below is reached only when the descriptor is invalid.
        while (::poll(&watched, 1, -1) != 0) {
            udev_device *device = udev_monitor_receive_device(monitor);
            if (!device) {
                logWarning("Bad device in the discovery process.");
                continue;
            }
            const char *action = udev_device_get_action(device);
            handle(action ? action : "", device);
        }
    }
    udev_monitor_unref(monitor);
    udev_unref(context);
}

} // namespace DevicePortgate
