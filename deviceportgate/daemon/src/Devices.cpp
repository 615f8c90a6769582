#include "Devices.h"

#include "Log.h"
#include "Whitelist.h"

#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace DevicePortgate {

namespace {

std::string text(const char *value)
{
    return value ? value : "";
}

} // namespace

bool matchCriteria(const Criteria &criteria, const FilterData &data)
{
    for (const auto &[key, value] : data.properties)
        if (const auto listed = criteria.find(key); listed != criteria.end() && listed->second.count(value))
            return true;
    for (const auto &[key, values] : data.multiProperties) {
        const auto listed = criteria.find(key);
        if (listed == criteria.end())
            continue;
        for (const auto &value : values)
            if (listed->second.count(value))
                return true;
    }
    return false;
}

Attributes readAttributes(udev_device *device, std::initializer_list<const char *> names)
{
    Attributes attributes;
    for (const char *name : names)
        attributes[name] = text(udev_device_get_sysattr_value(device, name));
    return attributes;
}

WhitelistedDevice::WhitelistedDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist)
    : IDeviceBase(parent)
    , m_whitelist(whitelist)
    , m_sysName(text(udev_device_get_sysname(device)))
    , m_devNode(text(udev_device_get_devnode(device)))
{
}

bool WhitelistedDevice::isAllowed()
{
    if (m_whitelist.admits(filterData()))
        return true;
    // A device below a hub is admitted when the hub is; a root hub admits nothing below it.
    auto *hub = dynamic_cast<WhitelistedDevice *>(parent);
    if (hub && hub->parent && hub->m_whitelist.subsystem() == m_whitelist.subsystem())
        return hub->isAllowedFor(m_caller);
    return false;
}

bool WhitelistedDevice::isAllowedFor(const CallerIdentity &caller)
{
    m_caller = caller;
    return isAllowed();
}

void WhitelistedDevice::recheckAccess()
{
    if (handlerOpened() && anyHolderRefused())
        closeHandler();
}

void WhitelistedDevice::addHolder(const CallerIdentity &caller)
{
    m_holders.insert(caller);
}

bool WhitelistedDevice::anyHolderRefused()
{
    for (const CallerIdentity &holder : m_holders)
        if (!isAllowedFor(holder))
            return true;
    return false;
}

void WhitelistedDevice::closeHandler()
{
    // Taking the device off its driver belongs to the code that opens it; here the holders are
    // forgotten, so that whoever wants the device again must open it anew.
    m_holders.clear();
}

UsbDevice::UsbDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist)
    : WhitelistedDevice(parent, device, whitelist)
    , m_attributes(readAttributes(
          device, {"bDeviceClass", "idVendor", "idProduct", "manufacturer", "product", "serial", "bcdDevice"}))
{
}

FilterData UsbDevice::filterData() const
{
    FilterData data{m_caller.user, m_caller.appId, {}, {}};
    data.properties["classes"] = m_attributes.at("bDeviceClass");
    data.properties["ids"] = m_attributes.at("idVendor") + ":" + m_attributes.at("idProduct");
    data.properties["serials"] = m_attributes.at("serial");
    data.multiProperties["classes"] = m_interfaceClasses;
    return data;
}

std::optional<VideoCapabilities> queryVideoCapabilities(const std::string &devNode)
{
    const int fd = ::open(devNode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability answer{};
    const bool asked = ::ioctl(fd, VIDIOC_QUERYCAP, &answer) == 0;
    ::close(fd);
    if (!asked)
        return std::nullopt;
    const auto *driver = reinterpret_cast<const char *>(answer.driver);
    return VideoCapabilities{std::string(driver, strnlen(driver, sizeof(answer.driver))), answer.capabilities,
                             answer.device_caps};
}

UvcDevice::UvcDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist, const CapabilityProbe &probe)
    : WhitelistedDevice(parent, device, whitelist)
    , m_attributes(readAttributes(device, {"name"}))
{
    const auto answer = probe(m_devNode);
    if (!answer || answer->driver != "uvcvideo")
        return;
    const bool streaming = (answer->capabilities & V4L2_CAP_DEVICE_CAPS) && (answer->capabilities & V4L2_CAP_STREAMING);
    const bool capture = answer->deviceCaps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    if (!streaming || !capture)
        return;
    m_captureDevice = true;
    m_capabilities = answer->capabilities;
    m_deviceCaps = answer->deviceCaps;
}

FilterData UvcDevice::filterData() const
{
    return FilterData{m_caller.user, m_caller.appId, {{"name", m_attributes.at("name")}}, {}};
}

bool UvcDevice::isAllowed()
{
    return m_captureDevice && WhitelistedDevice::isAllowed();
}

void UvcDevice::recheckAccess()
{
    // A video node stays open (its stream cannot be taken off the driver safely), but the
    // administrator is told that someone keeps using a camera the allow-list no longer grants.
    if (handlerOpened() && anyHolderRefused())
        logWarning("Video device " + m_sysName + " stays open for a caller the whitelist no longer admits");
}

UsbSerialDevice::UsbSerialDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist)
    : WhitelistedDevice(parent, device, whitelist)
    , m_attributes(readAttributes(device, {"name"}))
{
    m_devNode = m_sysName.empty() ? "" : "/dev/" + m_sysName;
}

FilterData UsbSerialDevice::filterData() const
{
    FilterData data{m_caller.user, m_caller.appId, {}, {}};
    data.properties["classes"] = parentAttribute("bDeviceClass");
    data.properties["ids"] = parentAttribute("idVendor") + ":" + parentAttribute("idProduct");
    data.properties["serials"] = parentAttribute("serial");
    return data;
}

std::string UsbSerialDevice::parentAttribute(const std::string &name) const
{
    if (const auto *usb = dynamic_cast<const UsbDevice *>(parent))
        return usb->attributes().at(name);
    logWarning("Serial device " + m_sysName + " missing parent usb device");
    return {};
}

} // namespace DevicePortgate
