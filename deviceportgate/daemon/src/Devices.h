#pragma once

#include "IDeviceBase.h"
#include "Rule.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

struct udev_device;
namespace sdbus {
class IProxy;
}

namespace DevicePortgate {

class Whitelist;
class IDeviceAdaptor;

/// Who asks for a device: the current user's login name and the calling application.
struct CallerIdentity {
    std::string user;
    std::string appId;

    bool operator<(const CallerIdentity &other) const
    {
        return std::tie(user, appId) < std::tie(other.user, other.appId);
    }
};

/// Who calls from the given process of the given user: the current user that `userManager` reports and
/// the process's application.
CallerIdentity resolveCaller(pid_t pid, uid_t uid, sdbus::IProxy &userManager);

/// What a device offers to its allow-list's rules.
struct FilterData {
    std::string user;
    std::string appId;
    std::unordered_map<std::string, std::string> properties;
    std::unordered_map<std::string, std::unordered_set<std::string>> multiProperties;
};

/// True when any of the device's values is listed under the same key; criteria never narrow each other.
bool matchCriteria(const Criteria &criteria, const FilterData &data);

/// Sysfs attributes of a udev device, each present (empty when udev has none).
using Attributes = std::unordered_map<std::string, std::string>;
Attributes readAttributes(udev_device *device, std::initializer_list<const char *> names);

/// A device whose opening its subsystem's allow-list decides.
class WhitelistedDevice : public IDeviceBase {
public:
    WhitelistedDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist);
    ~WhitelistedDevice() override;

    /// A descriptor of the device node for the calling process of the user `uid`, when its allow-list
    /// admits the caller; otherwise the bus error of the device interfaces.
    int open(pid_t pid, uid_t uid, sdbus::IProxy &userManager);
    void setAdaptor(std::unique_ptr<IDeviceAdaptor> adaptor);

    virtual FilterData filterData() const = 0;
    /// The decision for the stored caller.
    virtual bool isAllowed();
    /// Stores the caller, then decides for it.
    bool isAllowedFor(const CallerIdentity &caller);
    /// After an allow-list change: an opened device that one of its holders may no longer use is closed.
    virtual void recheckAccess();

    /// Records that the caller received a descriptor of the device.
    void addHolder(const CallerIdentity &caller);
    bool handlerOpened() const { return !m_holders.empty(); }
    const CallerIdentity &caller() const { return m_caller; }
    const std::string &sysName() const { return m_sysName; }
    const std::string &devNode() const { return m_devNode; }
    Whitelist &whitelist() const { return m_whitelist; }

protected:
    /// Takes the device off its driver so that no handed-out descriptor is served any longer.
    virtual void closeHandler();
    bool anyHolderRefused();
    /// Unbinds the USB device from the generic driver and binds it again; false when a file cannot be opened.
    bool rebind(const std::string &usbSysName);
    /// Withdraws the bus object before the device's own state goes.
    void dropAdaptor();

    Whitelist &m_whitelist;
    std::string m_sysName;
    std::string m_devNode;
    CallerIdentity m_caller;
    std::set<CallerIdentity> m_holders;
    std::unique_ptr<IDeviceAdaptor> m_adaptor;
};

class UsbDevice : public WhitelistedDevice {
public:
    UsbDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist);
    ~UsbDevice() override;

    FilterData filterData() const override;
    const Attributes &attributes() const { return m_attributes; }
    void addInterfaceClass(const std::string &interfaceClass) { m_interfaceClasses.insert(interfaceClass); }
    const std::unordered_set<std::string> &interfaceClasses() const { return m_interfaceClasses; }

protected:
    void closeHandler() override;

private:
    Attributes m_attributes;
    std::unordered_set<std::string> m_interfaceClasses;
};

/// The V4L2 capability words of a video node, or none when it is no uvcvideo node or cannot be asked.
struct VideoCapabilities {
    std::string driver;
    std::uint32_t capabilities = 0;
    std::uint32_t deviceCaps = 0;
};
using CapabilityProbe = std::function<std::optional<VideoCapabilities>(const std::string &devNode)>;
std::optional<VideoCapabilities> queryVideoCapabilities(const std::string &devNode);

class UvcDevice : public WhitelistedDevice {
public:
    UvcDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist,
              const CapabilityProbe &probe = queryVideoCapabilities);
    ~UvcDevice() override;

    FilterData filterData() const override;
    bool isAllowed() override;
    void recheckAccess() override;

    bool captureDevice() const { return m_captureDevice; }
    std::uint32_t capabilities() const { return m_capabilities; }
    std::uint32_t deviceCaps() const { return m_deviceCaps; }
    const std::string &name() const { return m_attributes.at("name"); }

private:
    Attributes m_attributes;
    bool m_captureDevice = false;
    std::uint32_t m_capabilities = 0;
    std::uint32_t m_deviceCaps = 0;
};

class UsbSerialDevice : public WhitelistedDevice {
public:
    UsbSerialDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist);
    ~UsbSerialDevice() override;

    FilterData filterData() const override;
    std::string parentAttribute(const std::string &name) const;

protected:
    void closeHandler() override;

private:
    Attributes m_attributes;
};

} // namespace DevicePortgate
