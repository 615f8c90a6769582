/*
 * Puts USB, UVC and USB-serial devices on D-Bus and answers the calls made to them. A device
 * adaptor registers and announces itself in its constructor and reverses both in its destructor.
 * Open first establishes the caller's process and user through the connection's shared
 * SdbusCallers, then asks the device for a descriptor under its whitelist's mutex. The getters
 * hold that same mutex while they read the device.
 */
#include "DeviceAdaptors.h"

#include "Devices.h"
#include "Log.h"
#include "Whitelist.h"

#include <caller/SdbusCallers.h>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace DevicePortgate {

// Looks the connection up by its address and makes its SdbusCallers on first use. Entries are
// never removed, so a connection must not be destroyed while calls are still served: a new one at
// the same address would get the old entry.
Caller::SdbusCallers &callersOf(sdbus::IConnection &connection)
{
    static std::mutex mutex;
    // The map is never deleted, so no static destructor can take it from a bus thread still
    // running at exit. Each SdbusCallers sits behind a unique_ptr, and returned references stay
    // valid as the map grows.
    static auto *callers = new std::map<sdbus::IConnection *, std::unique_ptr<Caller::SdbusCallers>>;
    std::lock_guard lock(mutex);
    auto &found = (*callers)[&connection];
    if (!found)
        found = std::make_unique<Caller::SdbusCallers>(connection);
    return *found;
}

namespace {

/// The process and user of the caller whose request is being served, as the caller seam tells: a
/// process that took a gone caller's id is no process of the caller's, so it gives no pid (and no
/// application).
std::pair<pid_t, uid_t> callerOf(sdbus::IObject &object)
{
    // There is a current message only while a bus call is being handled, so this has to run inside
    // the handler. Without a message the lookup gets an empty sender name.
    const sdbus::Message *message = object.getCurrentlyProcessedMessage();
    const Caller::Identity caller =
        callersOf(object.getConnection()).identifyNow(message ? message->getSender() : std::string());
    if (caller.credentials.uid == Caller::InvalidUid) {
        // Callers that leave before they are asked could otherwise fill the log: they share one budget.
        logCallerError(std::nullopt, "Unable to get DBus credentials.");
        throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "Unable to get DBus credentials.");
    }
    // Pid 0 means that the user is known but the process is not; the device's open() is still
    // asked, with the uid alone to go by.
    return {caller.facts ? caller.facts->pid : 0, caller.credentials.uid};
}

/// Opens the device for the caller; the reply carries a duplicate, so the daemon's copy closes here.
sdbus::UnixFd openFor(sdbus::IObject &object, WhitelistedDevice &device, sdbus::IProxy &userManager)
{
    // The caller is identified before the lock is taken, so the lookup doesn't hold up other users
    // of the whitelist, and an unidentified caller never reaches the device.
    const auto [pid, uid] = callerOf(object);
    std::lock_guard lock(device.whitelist().mutex());
    // adopt_fd hands over the opened descriptor itself. Without it UnixFd would duplicate the
    // descriptor and leave the first one open.
    return sdbus::UnixFd(device.open(pid, uid, userManager), sdbus::adopt_fd);
}

// Registers before announcing, so that a client reacting to the signal finds the object. The
// signal carries property values, so getters may run during this call: the adaptor's references
// must be set, and the calling thread must not hold the whitelist's mutex.
template <typename Adaptor>
void publish(Adaptor &adaptor, const char *interfaceName)
{
    adaptor.registerAdaptor();
    adaptor.emitInterfacesAddedSignal({interfaceName});
}

// Announces the removal while the object is still registered, then unregisters it. This runs in
// destructors, where an escaping exception would end the program, so a failed signal is logged and
// the unregistering still happens.
template <typename Adaptor>
void withdraw(Adaptor &adaptor, const char *interfaceName)
{
    try {
        adaptor.emitInterfacesRemovedSignal({interfaceName});
    } catch (const sdbus::Error &error) {
        logWarning(std::string("Couldn't announce the removal of a device: ") + error.what());
    }
    adaptor.unregisterAdaptor();
}

} // namespace

DeviceObjectManager::DeviceObjectManager(sdbus::IConnection &connection, std::string path)
    : AdaptorInterfaces(connection, std::move(path))
{
    registerAdaptor();
}

DeviceObjectManager::~DeviceObjectManager()
{
    // Has to happen in this destructor: once the base classes are being destroyed, a call arriving
    // on the bus thread would meet a half-destroyed object.
    unregisterAdaptor();
}

DeviceAdaptor_usb::DeviceAdaptor_usb(sdbus::IConnection &connection, std::string path, UsbDevice &device,
                                     sdbus::IProxy &userManager)
    : AdaptorInterfaces(connection, std::move(path))
    , m_device(device)
    , m_userManager(userManager)
{
    publish(*this, ru::talvoros::DevicePortgate1::UsbDevice_adaptor::INTERFACE_NAME);
}

DeviceAdaptor_usb::~DeviceAdaptor_usb()
{
    withdraw(*this, ru::talvoros::DevicePortgate1::UsbDevice_adaptor::INTERFACE_NAME);
}

sdbus::UnixFd DeviceAdaptor_usb::Open()
{
    return openFor(getObject(), m_device, m_userManager);
}

// The returned string is built before the lock is released, so the reply doesn't depend on the
// device's data afterwards.
std::string DeviceAdaptor_usb::attribute(const char *name)
{
    std::lock_guard lock(m_device.whitelist().mutex());
    return m_device.attributes().at(name);
}

std::string DeviceAdaptor_usb::DeviceClass()
{
    return attribute("bDeviceClass");
}
std::string DeviceAdaptor_usb::VendorID()
{
    return attribute("idVendor");
}
std::string DeviceAdaptor_usb::ProductID()
{
    return attribute("idProduct");
}
std::string DeviceAdaptor_usb::Serial()
{
    return attribute("serial");
}
std::string DeviceAdaptor_usb::Manufacturer()
{
    return attribute("manufacturer");
}
std::string DeviceAdaptor_usb::Product()
{
    return attribute("product");
}
std::string DeviceAdaptor_usb::ProductVersion()
{
    return attribute("bcdDevice");
}

std::vector<std::string> DeviceAdaptor_usb::InterfacesClasses()
{
    std::lock_guard lock(m_device.whitelist().mutex());
    const auto &classes = m_device.interfaceClasses();
    // DeviceFactory adds a class whenever an interface of this device turns up, which can be after
    // the device was published. Copying under the lock keeps the reply apart from such a change.
    return {classes.begin(), classes.end()};
}

DeviceAdaptor_uvc::DeviceAdaptor_uvc(sdbus::IConnection &connection, std::string path, UvcDevice &device,
                                     sdbus::IProxy &userManager)
    : AdaptorInterfaces(connection, std::move(path))
    , m_device(device)
    , m_userManager(userManager)
{
    // The initialiser list has set both references by now; a client may call Open as soon as the
    // object is registered.
    publish(*this, ru::talvoros::DevicePortgate1::UvcDevice_adaptor::INTERFACE_NAME);
}

DeviceAdaptor_uvc::~DeviceAdaptor_uvc()
{
    withdraw(*this, ru::talvoros::DevicePortgate1::UvcDevice_adaptor::INTERFACE_NAME);
}

sdbus::UnixFd DeviceAdaptor_uvc::Open()
{
    return openFor(getObject(), m_device, m_userManager);
}

std::string DeviceAdaptor_uvc::Name()
{
    std::lock_guard lock(m_device.whitelist().mutex());
    return m_device.name();
}

uint32_t DeviceAdaptor_uvc::Capabilities()
{
    std::lock_guard lock(m_device.whitelist().mutex());
    return m_device.capabilities();
}

uint32_t DeviceAdaptor_uvc::DeviceCaps()
{
    std::lock_guard lock(m_device.whitelist().mutex());
    return m_device.deviceCaps();
}

DeviceAdaptor_usbserial::DeviceAdaptor_usbserial(sdbus::IConnection &connection, std::string path,
                                                 UsbSerialDevice &device, sdbus::IProxy &userManager)
    : AdaptorInterfaces(connection, std::move(path))
    , m_device(device)
    , m_userManager(userManager)
{
    publish(*this, ru::talvoros::DevicePortgate1::UsbSerialDevice_adaptor::INTERFACE_NAME);
}

DeviceAdaptor_usbserial::~DeviceAdaptor_usbserial()
{
    withdraw(*this, ru::talvoros::DevicePortgate1::UsbSerialDevice_adaptor::INTERFACE_NAME);
}

sdbus::UnixFd DeviceAdaptor_usbserial::Open()
{
    return openFor(getObject(), m_device, m_userManager);
}

std::string DeviceAdaptor_usbserial::SysPath()
{
    std::lock_guard lock(m_device.whitelist().mutex());
    // Clients receive the device's sysName() as SysPath, so changing that value changes the bus
    // interface.
    return m_device.sysName();
}

// Differs from the USB adaptor's attribute() in its source: the port asks for values of a parent,
// so VendorID() returns the parent's "idVendor".
std::string DeviceAdaptor_usbserial::parentAttribute(const char *name)
{
    std::lock_guard lock(m_device.whitelist().mutex());
    return m_device.parentAttribute(name);
}

std::string DeviceAdaptor_usbserial::DeviceClass()
{
    return parentAttribute("bDeviceClass");
}
std::string DeviceAdaptor_usbserial::VendorID()
{
    return parentAttribute("idVendor");
}
std::string DeviceAdaptor_usbserial::ProductID()
{
    return parentAttribute("idProduct");
}
std::string DeviceAdaptor_usbserial::Serial()
{
    return parentAttribute("serial");
}
std::string DeviceAdaptor_usbserial::Manufacturer()
{
    return parentAttribute("manufacturer");
}
std::string DeviceAdaptor_usbserial::Product()
{
    return parentAttribute("product");
}
std::string DeviceAdaptor_usbserial::ProductVersion()
{
    return parentAttribute("bcdDevice");
}

} // namespace DevicePortgate
