/*
 * Declares the bus side of the daemon's devices: an adaptor class for each device kind, behind the
 * common IDeviceAdaptor, and the object manager above them. An adaptor refers to its device and to
 * the user manager proxy without owning either, while the device owns the adaptor. The bus methods
 * are private because calls reach them through the generated base classes.
 */
#pragma once

#include <memory>
#include <ru.talvoros.DevicePortgate1.UsbDevice_adaptor.h>
#include <ru.talvoros.DevicePortgate1.UsbSerialDevice_adaptor.h>
#include <ru.talvoros.DevicePortgate1.UvcDevice_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace Caller {
class SdbusCallers;
}

namespace DevicePortgate {

/// Who calls over the connection, as the caller seam tells: kept for the program's life, as the
/// connection is.
Caller::SdbusCallers &callersOf(sdbus::IConnection &connection);

class UsbDevice;
class UvcDevice;
class UsbSerialDevice;

/// A device's bus object, owned by its device object; destroying it withdraws the object.
class IDeviceAdaptor {
public:
    // Owners hold an adaptor by this base, so the destructor must be virtual for the derived one
    // to run and withdraw the object.
    virtual ~IDeviceAdaptor() = default;
};

/// The standard object manager for every device object below one subsystem path.
class DeviceObjectManager : public sdbus::AdaptorInterfaces<sdbus::ObjectManager_adaptor> {
public:
    // Create it before any device adaptor below its path: sd-bus can't send an object's added
    // signal without an object manager above it.
    DeviceObjectManager(sdbus::IConnection &connection, std::string path);
    ~DeviceObjectManager();
};

// Serves a whole USB device. ManagedObject_adaptor supplies the signals that announce its arrival
// and removal.
class DeviceAdaptor_usb final
    : public IDeviceAdaptor,
      public sdbus::AdaptorInterfaces<ru::talvoros::DevicePortgate1::UsbDevice_adaptor, sdbus::ManagedObject_adaptor,
                                      sdbus::Properties_adaptor> {
public:
    DeviceAdaptor_usb(sdbus::IConnection &connection, std::string path, UsbDevice &device, sdbus::IProxy &userManager);
    ~DeviceAdaptor_usb() override;

private:
    sdbus::UnixFd Open() override;
    std::string DeviceClass() override;
    std::string VendorID() override;
    std::string ProductID() override;
    std::string Serial() override;
    std::string Manufacturer() override;
    std::string Product() override;
    std::string ProductVersion() override;
    std::vector<std::string> InterfacesClasses() override;
    // Shared by the single-value getters, which differ only in the name they pass, such as
    // "idVendor" for VendorID(). It takes the whitelist's mutex itself, so callers must not hold
    // it.
    std::string attribute(const char *name);

    UsbDevice &m_device;
    // Used only by Open, which hands it to the device; the proxy must outlive the adaptor.
    sdbus::IProxy &m_userManager;
};

class DeviceAdaptor_uvc final
    : public IDeviceAdaptor,
      public sdbus::AdaptorInterfaces<ru::talvoros::DevicePortgate1::UvcDevice_adaptor, sdbus::ManagedObject_adaptor,
                                      sdbus::Properties_adaptor> {
public:
    DeviceAdaptor_uvc(sdbus::IConnection &connection, std::string path, UvcDevice &device, sdbus::IProxy &userManager);
    ~DeviceAdaptor_uvc() override;

private:
    sdbus::UnixFd Open() override;
    std::string Name() override;
    uint32_t Capabilities() override;
    uint32_t DeviceCaps() override;

    // The device owns this adaptor, so the reference holds for as long as the device destroys its
    // adaptor before the state the getters read.
    UvcDevice &m_device;
    sdbus::IProxy &m_userManager;
};

// Serves a serial port. Its descriptive values are those of a parent device, and only SysPath and
// Open concern the port itself.
class DeviceAdaptor_usbserial final
    : public IDeviceAdaptor,
      public sdbus::AdaptorInterfaces<ru::talvoros::DevicePortgate1::UsbSerialDevice_adaptor,
                                      sdbus::ManagedObject_adaptor, sdbus::Properties_adaptor> {
public:
    DeviceAdaptor_usbserial(sdbus::IConnection &connection, std::string path, UsbSerialDevice &device,
                            sdbus::IProxy &userManager);
    ~DeviceAdaptor_usbserial() override;

private:
    sdbus::UnixFd Open() override;
    std::string SysPath() override;
    std::string DeviceClass() override;
    std::string VendorID() override;
    std::string ProductID() override;
    std::string Serial() override;
    std::string Manufacturer() override;
    std::string Product() override;
    std::string ProductVersion() override;
    std::string parentAttribute(const char *name);

    UsbSerialDevice &m_device;
    sdbus::IProxy &m_userManager;
};

} // namespace DevicePortgate
