/*
 * Decides who may open a USB, video or USB serial device and hands out the descriptor. open()
 * identifies the caller, stores it in the device, has the allow-list judge what filterData()
 * returns, opens the node and records the caller as a holder. After a list change recheckAccess()
 * judges the holders again; USB and serial devices are then rebound to their driver, while video
 * nodes only log a warning. The stored caller is shared by these steps, so it must be set before a
 * decision.
 */
#include "Devices.h"

#include "DeviceAdaptors.h"
#include "Log.h"
#include "Whitelist.h"
#include "common/DisplayText.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <launchwright-system/lw_control.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <pwd.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace DevicePortgate {

namespace {

constexpr const char *ErrorName = "ru.talvoros.Portgate1.Error";
constexpr const char *UsbDriverPath = "/sys/bus/usb/drivers/usb/";

std::string text(const char *value)
{
    return value ? value : "";
}

[[noreturn]] void refuse(uid_t uid, Common::OwnText message)
{
    logCallerWarning(uid, message);
    throw sdbus::Error(ErrorName, std::string(message.text()));
}

// An unknown uid makes getpwuid_r return 0 with a null result, so both are tested; the name is
// then empty. pw_name points into the local buffer and is copied on return.
std::string loginName(uid_t uid)
{
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

/// Writes the sysname into a driver file; false when the file cannot be opened.
bool writeDriverFile(const char *file, const std::string &sysName)
{
    std::ofstream stream(std::string(UsbDriverPath) + file);
    if (!stream)
        return false;
    stream << sysName << std::flush;
    return true;
}

} // namespace

// One hit is enough: criteria with ids "1234:5678" and classes "08" match a device of class "08"
// whatever its id. User and application are not compared here, since Whitelist picks the criteria
// by them; criteria holding only a "user" key therefore match nothing.
bool matchCriteria(const Criteria &criteria, const FilterData &data)
{
    for (const auto &[key, value] : data.properties)
        if (const auto listed = criteria.find(key); listed != criteria.end() && listed->second.count(value))
            return true;
    // A device of class "00" with an interface of class "08" is found here by a rule that lists
    // "08".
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
    // Each requested name gets an entry, which lets the devices read it with at() unchecked. A
    // name left out of the list makes at() throw.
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

// The uid only labels the log line. The user that rules are matched against comes from the user
// manager, not from the process.
CallerIdentity resolveCaller(pid_t pid, uid_t uid, sdbus::IProxy &userManager)
{
    CallerIdentity caller;
    // Zeroed and NUL-ended whatever the library leaves: a failed lookup reads as no application.
    char appId[128] = {};
    if (lw_control_get_app_id_by_pid(pid, appId, sizeof(appId))) {
        appId[sizeof(appId) - 1] = '\0';
        caller.appId = appId;
    } else {
        logCallerWarning(uid, "Failed to find appId for pid %1", {std::to_string(pid)});
    }

    uint32_t currentUser = 0;
    // A failed bus call throws, which ends open() before any descriptor exists.
    userManager.callMethod("currentUser").onInterface("org.kestraneos.usermanager").storeResultsTo(currentUser);
    caller.user = loginName(currentUser);
    return caller;
}

// Defined here because deleting through the unique_ptr needs the complete IDeviceAdaptor, which
// the header only declares.
WhitelistedDevice::~WhitelistedDevice() = default;

void WhitelistedDevice::setAdaptor(std::unique_ptr<IDeviceAdaptor> adaptor)
{
    m_adaptor = std::move(adaptor);
}

// Each concrete destructor calls this itself. By the time the base destructor runs, members such
// as m_attributes are gone and filterData() no longer reaches the derived class, so a bus call
// arriving then would find half an object.
void WhitelistedDevice::dropAdaptor()
{
    m_adaptor.reset();
}

int WhitelistedDevice::open(pid_t pid, uid_t uid, sdbus::IProxy &userManager)
{
    const CallerIdentity caller = resolveCaller(pid, uid, userManager);
    if (!isAllowedFor(caller))
        refuse(uid, "Access to device is denied.");
    // A tty node must never become the daemon's controlling terminal: its hang-up would end the daemon.
    const int fd = ::open(m_devNode.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        refuse(uid, "Cannot create device handler.");
    // Recorded only once the node is open, so a refused or failed request leaves no holder behind.
    // The descriptor now belongs to the code that called open().
    addHolder(caller);
    return fd;
}

// Writes a name such as "1-2" first to "unbind", which detaches the device, then to "bind", which
// attaches it again. If "unbind" cannot be opened, "bind" is not tried.
bool WhitelistedDevice::rebind(const std::string &usbSysName)
{
    if (!writeDriverFile("unbind", usbSysName)) {
        logWarning("Failed to open unbind path.");
        return false;
    }
    if (!writeDriverFile("bind", usbSysName)) {
        logWarning("Failed to open bind path.");
        return false;
    }
    return true;
}

bool WhitelistedDevice::isAllowed()
{
    if (m_whitelist.admits(filterData()))
        return true;
    // A device below a hub is admitted when the hub is; a root hub admits nothing below it.
    auto *hub = dynamic_cast<WhitelistedDevice *>(parent);
    // The subsystem test keeps the USB list from admitting a serial device through its USB parent.
    // isAllowedFor() stores the caller in the hub too and repeats this check one level up, so a
    // device two hubs deep can be admitted through either hub, unless that hub is the root.
    if (hub && hub->parent && hub->m_whitelist.subsystem() == m_whitelist.subsystem())
        return hub->isAllowedFor(m_caller);
    return false;
}

bool WhitelistedDevice::isAllowedFor(const CallerIdentity &caller)
{
    // filterData() reads the user and application from here, so this must come before the
    // decision.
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
    // The set holds one entry per user and application, however often that pair opens the device.
    // Entries go only all together, in closeHandler().
    m_holders.insert(caller);
}

// Each check overwrites m_caller, so afterwards it names the last holder asked, not the latest
// caller of open().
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

// The list must cover the names that filterData(), closeHandler() and a serial child's
// parentAttribute() look up.
UsbDevice::UsbDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist)
    : WhitelistedDevice(parent, device, whitelist)
    , m_attributes(readAttributes(
          device, {"bDeviceClass", "idVendor", "idProduct", "manufacturer", "product", "serial", "bcdDevice"}))
{
}

UsbDevice::~UsbDevice()
{
    dropAdaptor();
}

void UsbDevice::closeHandler()
{
    WhitelistedDevice::closeHandler();
    if (m_sysName.empty() || !rebind(m_sysName))
        return;
    // The strings come from the device itself.
    logWarning("Handler for " + Common::displayText(m_attributes.at("manufacturer")) + " " +
               Common::displayText(m_attributes.at("serial")) + " is closed.");
}

FilterData UsbDevice::filterData() const
{
    FilterData data{m_caller.user, m_caller.appId, {}, {}};
    data.properties["classes"] = m_attributes.at("bDeviceClass");
    // Vendor "1234" and product "5678" give "1234:5678", the form a rule must use to match.
    data.properties["ids"] = m_attributes.at("idVendor") + ":" + m_attributes.at("idProduct");
    data.properties["serials"] = m_attributes.at("serial");
    // The same key as the device's own class above; matchCriteria() looks at both maps, so either
    // kind of class can satisfy a rule.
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
    // The driver name is a fixed-size byte field; strnlen keeps the read inside it even if no NUL
    // ends it.
    const auto *driver = reinterpret_cast<const char *>(answer.driver);
    return VideoCapabilities{std::string(driver, strnlen(driver, sizeof(answer.driver))), answer.capabilities,
                             answer.device_caps};
}

UvcDevice::UvcDevice(IDeviceBase *parent, udev_device *device, Whitelist &whitelist, const CapabilityProbe &probe)
    : WhitelistedDevice(parent, device, whitelist)
    , m_attributes(readAttributes(device, {"name"}))
{
    const auto answer = probe(m_devNode);
    // This and the next early return leave m_captureDevice false, and isAllowed() then refuses the
    // node.
    if (!answer || answer->driver != "uvcvideo")
        return;
    // device_caps is meaningful only when V4L2_CAP_DEVICE_CAPS is set. capabilities describes the
    // whole device, device_caps this one node, so a camera's metadata node fails the capture test
    // although its camera can capture.
    const bool streaming = (answer->capabilities & V4L2_CAP_DEVICE_CAPS) && (answer->capabilities & V4L2_CAP_STREAMING);
    const bool capture = answer->deviceCaps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    if (!streaming || !capture)
        return;
    m_captureDevice = true;
    m_capabilities = answer->capabilities;
    m_deviceCaps = answer->deviceCaps;
}

UvcDevice::~UvcDevice()
{
    dropAdaptor();
}

FilterData UvcDevice::filterData() const
{
    return FilterData{m_caller.user, m_caller.appId, {{"name", m_attributes.at("name")}}, {}};
}

bool UvcDevice::isAllowed()
{
    // A node that does not capture is refused before the list is asked, even when an enabled list
    // without rules admits everything.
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
    // Replaces the node that the base class took from udev: "ttyUSB0" becomes "/dev/ttyUSB0". An
    // empty name gives an empty path, on which open() fails.
    m_devNode = m_sysName.empty() ? "" : "/dev/" + m_sysName;
}

UsbSerialDevice::~UsbSerialDevice()
{
    dropAdaptor();
}

void UsbSerialDevice::closeHandler()
{
    WhitelistedDevice::closeHandler();
    // The driver files take the name of a USB device, so the parent is rebound. This also detaches
    // the other functions of that USB device.
    const auto *usb = dynamic_cast<const UsbDevice *>(parent);
    if (!usb) {
        logWarning("Serial device " + m_sysName + " missing parent usb device");
        return;
    }
    if (usb->sysName().empty() || !rebind(usb->sysName()))
        return;
    logWarning("Handler for " + usb->sysName() + " is closed.");
}

FilterData UsbSerialDevice::filterData() const
{
    FilterData data{m_caller.user, m_caller.appId, {}, {}};
    data.properties["classes"] = parentAttribute("bDeviceClass");
    data.properties["ids"] = parentAttribute("idVendor") + ":" + parentAttribute("idProduct");
    data.properties["serials"] = parentAttribute("serial");
    return data;
}

// The name must be one that UsbDevice reads, or at() throws. Without a USB parent the result is
// empty and a warning is logged per call, so four for one filterData().
std::string UsbSerialDevice::parentAttribute(const std::string &name) const
{
    if (const auto *usb = dynamic_cast<const UsbDevice *>(parent))
        return usb->attributes().at(name);
    logWarning("Serial device " + m_sysName + " missing parent usb device");
    return {};
}

} // namespace DevicePortgate
