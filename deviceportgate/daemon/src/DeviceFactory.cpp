/*
 * Builds the device object for a udev device according to its subsystem and gives it a numbered
 * bus object. A USB interface yields no object: its class is added to the USB device already
 * registered with the manager, so that device has to be registered first. The caller receives
 * ownership of the result, or null when there is nothing to build.
 */
#include "DeviceFactory.h"

#include "DeviceAdaptors.h"
#include "DeviceManager.h"
#include "Devices.h"
#include "Log.h"

#include <cstring>
#include <libudev.h>

namespace DevicePortgate {

namespace {

// A running number completes each path: with m_usbCount at 3 the next USB device becomes Device_3
// and the one after it Device_4.
constexpr const char *UsbPath = "/ru/talvoros/DevicePortgate1/Usb/Device_";
constexpr const char *UvcPath = "/ru/talvoros/DevicePortgate1/Uvc/Device_";
constexpr const char *SerialPath = "/ru/talvoros/DevicePortgate1/Serial/Device_";

bool isEqual(const char *value, const char *expected)
{
    return value && std::strcmp(value, expected) == 0;
}

/// A device keeps its bus object for its whole life; a failure to make one leaves it unpublished.
template <typename Adaptor, typename Device>
void attach(Device &device, sdbus::IConnection &connection, sdbus::IProxy &userManager, const std::string &path)
{
    try {
        // The adaptor keeps a reference to the device, so the device must already be at its final
        // address. It is on the heap here, and moving its unique_ptr later doesn't move it.
        device.setAdaptor(std::make_unique<Adaptor>(connection, path, device, userManager));
    } catch (const sdbus::Error &error) {
        logWarning("Couldn't publish " + path + ": " + error.what());
    }
}

} // namespace

DeviceFactory::DeviceFactory(sdbus::IConnection &connection, sdbus::IProxy &userManager, DeviceManager &manager,
                             Whitelist &usb, Whitelist &uvc, Whitelist &usbSerial)
    : m_connection(connection)
    , m_userManager(userManager)
    , m_manager(manager)
    , m_usb(usb)
    , m_uvc(uvc)
    , m_usbSerial(usbSerial)
{
}

// Finds a parent by its sysfs path; null means there is no udev parent or the manager doesn't hold
// it.
IDeviceBase *DeviceFactory::registeredParent(udev_device *parent) const
{
    const char *path = parent ? udev_device_get_syspath(parent) : nullptr;
    return path ? m_manager.findDevice(path) : nullptr;
}

std::unique_ptr<IDeviceBase> DeviceFactory::createDevice(const std::string &subsystem, udev_device *device)
{
    const char *action = udev_device_get_action(device);
    // Devices found by enumeration carry no action and count as "add". For a removal nothing is
    // built.
    if (action && std::strcmp(action, "add") != 0)
        return nullptr;

    if (subsystem == "usb") {
        IDeviceBase *parent = registeredParent(udev_device_get_parent(device));
        if (parent && isEqual(udev_device_get_devtype(device), "usb_interface")) {
            const char *interfaceClass = udev_device_get_sysattr_value(device, "bInterfaceClass");
            if (auto *usb = dynamic_cast<UsbDevice *>(parent); usb && interfaceClass) {
                // The USB device may already be published, and its InterfacesClasses getter reads
                // the classes under the whitelist's mutex, so the addition takes it too.
                std::lock_guard lock(m_usb.mutex());
                usb->addInterfaceClass(interfaceClass);
            }
            return nullptr;
        }
        auto usb = std::make_unique<UsbDevice>(parent, device, m_usb);
        // A root hub's parent is the host controller: it stays off the bus and takes no number.
        if (parent)
            attach<DeviceAdaptor_usb>(*usb, m_connection, m_userManager, UsbPath + std::to_string(m_usbCount++));
        return usb;
    }
    if (subsystem == "usb-serial") {
        // The port's udev parent is an interface, which has no object: its USB device carries it.
        IDeviceBase *parent =
            registeredParent(udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"));
        auto serial = std::make_unique<UsbSerialDevice>(parent, device, m_usbSerial);
        // The number is used up before attach runs, so a failed publication leaves a gap and the
        // device is still returned, without a bus object.
        attach<DeviceAdaptor_usbserial>(*serial, m_connection, m_userManager,
                                        SerialPath + std::to_string(m_serialCount++));
        return serial;
    }
    if (subsystem == "video4linux") {
        auto uvc = std::make_unique<UvcDevice>(registeredParent(udev_device_get_parent(device)), device, m_uvc);
        attach<DeviceAdaptor_uvc>(*uvc, m_connection, m_userManager, UvcPath + std::to_string(m_uvcCount++));
        return uvc;
    }
    return nullptr;
}

} // namespace DevicePortgate
