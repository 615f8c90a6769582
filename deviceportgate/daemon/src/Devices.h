#pragma once

#include "IDeviceBase.h"
#include "Rule.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct udev_device;

namespace DevicePortgate {

class Whitelist;

/// Who asks for a device: the current user's login name and the calling application.
struct CallerIdentity {
    std::string user;
    std::string appId;

    bool operator<(const CallerIdentity &other) const
    {
        return std::tie(user, appId) < std::tie(other.user, other.appId);
    }
};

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

    Whitelist &m_whitelist;
    std::string m_sysName;
    std::string m_devNode;
    CallerIdentity m_caller;
    std::set<CallerIdentity> m_holders;
};

class UsbDevice : public WhitelistedDevice {
public:
    UsbDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist);

    FilterData filterData() const override;
    const Attributes &attributes() const { return m_attributes; }
    void addInterfaceClass(const std::string &interfaceClass) { m_interfaceClasses.insert(interfaceClass); }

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

    FilterData filterData() const override;
    bool isAllowed() override;
    void recheckAccess() override;

    bool captureDevice() const { return m_captureDevice; }
    std::uint32_t capabilities() const { return m_capabilities; }
    std::uint32_t deviceCaps() const { return m_deviceCaps; }

private:
    Attributes m_attributes;
    bool m_captureDevice = false;
    std::uint32_t m_capabilities = 0;
    std::uint32_t m_deviceCaps = 0;
};

class UsbSerialDevice : public WhitelistedDevice {
public:
    UsbSerialDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist);

    FilterData filterData() const override;
    std::string parentAttribute(const std::string &name) const;

private:
    Attributes m_attributes;
};

} // namespace DevicePortgate
