#include "OpenCall.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"
#include "support/deviceportgate/DevicePortgateBed.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

using TestSupport::DevicePortgateBed;
using TestSupport::Process;
using TestSupport::ProcessOptions;
using TestSupport::ProcessResult;
using TestSupport::waitFor;
namespace fs = std::filesystem;

namespace {

constexpr const char *BusName = "ru.talvoros.DevicePortgate1";
constexpr const char *ManagerInterface = "ru.talvoros.DevicePortgate1.UsbManager";
constexpr const char *UsbInterface = "ru.talvoros.DevicePortgate1.UsbDevice";
constexpr const char *SerialInterface = "ru.talvoros.DevicePortgate1.UsbSerialDevice";
constexpr const char *UvcInterface = "ru.talvoros.DevicePortgate1.UvcDevice";
constexpr const char *Denied = "ru.talvoros.Portgate1.Error: Access to device is denied.";
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;

std::string objectPath(const std::string &relative)
{
    return "/ru/talvoros/DevicePortgate1/" + relative;
}

std::string fileText(const fs::path &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

/// The real daemon on the standard bed, and a client connection on its system bus.
class RunningDaemon : public testing::Test {
protected:
    void SetUp() override { startWith(DevicePortgateBed::Options{}); }

    void startWith(const DevicePortgateBed::Options &options)
    {
        if (const auto refused = bed.start(options); !refused.empty())
            GTEST_SKIP() << refused;
        client = sdbus::createSessionBusConnectionWithAddress(bed.systemBusAddress());
    }

    ManagedObjects managedObjects(const char *subsystem)
    {
        ManagedObjects objects;
        sdbus::createProxy(*client, BusName, objectPath(subsystem))
            ->callMethod("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .storeResultsTo(objects);
        return objects;
    }

    std::set<std::string> paths(const char *subsystem)
    {
        std::set<std::string> result;
        for (const auto &[path, interfaces] : managedObjects(subsystem))
            result.insert(path);
        return result;
    }

    sdbus::Variant property(const std::string &path, const char *interface, const char *name)
    {
        sdbus::Variant value;
        sdbus::createProxy(*client, BusName, path)
            ->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withArguments(interface, name)
            .storeResultsTo(value);
        return value;
    }

    std::string open(const std::string &path, const char *interface, int &fd)
    {
        return DevicePortgateTest::callOpen(*client, path, interface, fd);
    }

    /// Opens through busctl run as the given application.
    ProcessResult openAs(const std::string &appId, const std::string &path, const char *interface)
    {
        ProcessOptions options;
        options.env["TALVOR_APP_ID"] = appId;
        return Process::run({"busctl", "--address=" + bed.systemBusAddress(), "call", BusName, path, interface, "Open"},
                            options);
    }

    void setList(const char *subsystem, std::vector<std::string> value)
    {
        std::vector<std::string> argv{"busctl",
                                      "--address=" + bed.systemBusAddress(),
                                      "set-property",
                                      BusName,
                                      objectPath(subsystem),
                                      ManagerInterface,
                                      "Whitelist",
                                      "aa{uas}"};
        argv.insert(argv.end(), value.begin(), value.end());
        const auto result = Process::run(argv);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    void setEnabled(const char *subsystem, bool enabled)
    {
        const auto result =
            Process::run({"busctl", "--address=" + bed.systemBusAddress(), "set-property", BusName,
                          objectPath(subsystem), ManagerInterface, "Enabled", "b", enabled ? "true" : "false"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    DevicePortgateBed bed;
    std::unique_ptr<sdbus::IConnection> client;
};

} // namespace

TEST_F(RunningDaemon, PublishesTheBedsDevicesBelowTheirSubsystems)
{
    const auto usb = managedObjects("Usb");
    ASSERT_EQ(usb.size(), 2u) << "the root hub stays off the bus; " << bed.log();
    EXPECT_EQ(usb.at(sdbus::ObjectPath(objectPath("Usb/Device_0"))).at(UsbInterface).at("VendorID").get<std::string>(),
              "05e3");
    const auto &device = usb.at(sdbus::ObjectPath(objectPath("Usb/Device_1"))).at(UsbInterface);
    EXPECT_EQ(device.at("VendorID").get<std::string>(), "abcd");
    EXPECT_EQ(device.at("Serial").get<std::string>(), "SER42");
    const auto classes =
        property(objectPath("Usb/Device_1"), UsbInterface, "InterfacesClasses").get<std::vector<std::string>>();
    for (const char *expected : {"08", "03", "ff"})
        EXPECT_NE(std::find(classes.begin(), classes.end(), expected), classes.end()) << expected;

    const auto serial = managedObjects("Serial");
    ASSERT_EQ(serial.size(), 1u);
    const auto &port = serial.at(sdbus::ObjectPath(objectPath("Serial/Device_0"))).at(SerialInterface);
    EXPECT_EQ(port.at("SysPath").get<std::string>(), "ttyUSB0");
    EXPECT_EQ(port.at("VendorID").get<std::string>(), "abcd") << "a port speaks for the USB device carrying it";

    const auto uvc = managedObjects("Uvc");
    ASSERT_EQ(uvc.size(), 1u);
    EXPECT_EQ(uvc.begin()->second.at(UvcInterface).at("Capabilities").get<uint32_t>(), 0u);
    int fd = -1;
    EXPECT_EQ(open(objectPath("Uvc/Device_0"), UvcInterface, fd), Denied) << "no uvcvideo capture node";
}

TEST_F(RunningDaemon, AnUnplugWithdrawsTheObjectsAndAReplugNumbersThemAnew)
{
    std::mutex lock;
    std::vector<std::string> removed;
    auto watcher = sdbus::createProxy(*client, BusName, objectPath("Usb"));
    watcher->uponSignal("InterfacesRemoved")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .call([&](const sdbus::ObjectPath &path, const std::vector<std::string> &) {
            std::lock_guard guard(lock);
            removed.push_back(path);
        });
    watcher->finishRegistration();
    client->enterEventLoopAsync();

    bed.unplug(DevicePortgateBed::Device);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard guard(lock);
        return removed == std::vector<std::string>{objectPath("Usb/Device_1")};
    })) << bed.log();
    EXPECT_TRUE(waitFor([&] { return paths("Serial").empty(); })) << "the port went with its device";
    EXPECT_EQ(paths("Usb"), std::set<std::string>{objectPath("Usb/Device_0")});

    bed.replug(DevicePortgateBed::Device);
    ASSERT_TRUE(waitFor([&] { return paths("Serial").size() == 1; })) << bed.log();
    EXPECT_EQ(paths("Usb"), (std::set<std::string>{objectPath("Usb/Device_0"), objectPath("Usb/Device_2")}));
    EXPECT_EQ(paths("Serial"), std::set<std::string>{objectPath("Serial/Device_1")});
    const auto classes =
        property(objectPath("Usb/Device_2"), UsbInterface, "InterfacesClasses").get<std::vector<std::string>>();
    EXPECT_EQ(classes.size(), 3u) << "interfaces plugged after their device count";
    client->leaveEventLoop();

    // Devices that come and go are the normal course of things, not something to warn about.
    const std::string log = bed.log();
    EXPECT_NE(log.find("INFO: Added device: "), std::string::npos) << log;
    EXPECT_NE(log.find("INFO: Removed device: "), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING: Added device"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING: Removed device"), std::string::npos) << log;
}

TEST_F(RunningDaemon, TheAllowListDecidesWhoReceivesADescriptor)
{
    bed.nameApp(::getpid(), "ru.app.x");
    int fd = -1;
    ASSERT_EQ(open(objectPath("Usb/Device_1"), UsbInterface, fd), "") << "an enabled empty list admits everybody";
    EXPECT_GE(::fcntl(fd, F_GETFD), 0);
    ::close(fd);

    setEnabled("Usb", false);
    EXPECT_EQ(open(objectPath("Usb/Device_1"), UsbInterface, fd), Denied) << "a disabled list admits nobody";

    // The runtime library knows application ids of up to 127 bytes: a longer one is no application.
    const std::string longest(127, 'a');
    const std::string tooLong(128, 'a');
    setEnabled("Usb", true);
    setList("Usb", {"2", "2", "1", "1", longest, "3", "1", "00", "2", "1", "1", tooLong, "3", "1", "00"});
    EXPECT_EQ(openAs(longest, objectPath("Usb/Device_1"), UsbInterface).exitCode, 0) << bed.log();
    const auto refused = openAs(tooLong, objectPath("Usb/Device_1"), UsbInterface);
    EXPECT_NE(refused.err.find("Access to device is denied."), std::string::npos) << refused.err;
}

TEST_F(RunningDaemon, ALaterListThatRefusesAHolderTakesTheDeviceBack)
{
    const fs::path unbind = bed.bedPath("sys/bus/usb/drivers/usb/unbind");
    const fs::path bind = bed.bedPath("sys/bus/usb/drivers/usb/bind");
    bed.nameApp(::getpid(), "ru.app.x");
    // Application rules admit by the device's properties: these ports' USB device has class 00.
    setList("Serial", {"1", "2", "1", "1", "ru.app.x", "3", "1", "00"});
    int fd = -1;
    ASSERT_EQ(open(objectPath("Serial/Device_0"), SerialInterface, fd), "") << bed.log();
    ::close(fd);
    const auto refused = openAs("ru.app.y", objectPath("Serial/Device_0"), SerialInterface);
    EXPECT_NE(refused.err.find("Access to device is denied."), std::string::npos) << refused.err;
    setList("Serial", {"2", "2", "1", "1", "ru.app.x", "3", "1", "00", "2", "1", "1", "ru.app.z", "3", "1", "00"});
    EXPECT_EQ(fileText(unbind), "") << "a refused caller holds nothing, and the holder is still admitted";

    setList("Serial", {"1", "2", "1", "1", "ru.app.y", "3", "1", "00"});
    EXPECT_TRUE(waitFor([&] { return bed.log().find("Handler for 1-1.2 is closed.") != std::string::npos; }))
        << bed.log();
    EXPECT_EQ(fileText(unbind), "1-1.2") << "the port's USB device goes off its driver, not the port";
    EXPECT_EQ(fileText(bind), "1-1.2");
}

TEST_F(RunningDaemon, ACallerWithoutCredentialsIsLoggedAndTheDaemonGoesOn)
{
    // The caller is gone before the daemon asks the bus who sent the call.
    ::kill(bed.daemon().pid(), SIGSTOP);
    const auto sent = Process::run({"busctl", "--address=" + bed.systemBusAddress(), "--expect-reply=no", "call",
                                    BusName, objectPath("Usb/Device_1"), UsbInterface, "Open"});
    ::kill(bed.daemon().pid(), SIGCONT);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_TRUE(waitFor([&] { return bed.log().find("ERROR: Unable to get DBus credentials.") != std::string::npos; }))
        << bed.log();
    EXPECT_EQ(property(objectPath("Usb/Device_1"), UsbInterface, "VendorID").get<std::string>(), "abcd");
}

TEST_F(RunningDaemon, EveryOpenAsksTheUserManagerOverOneConnection)
{
    for (int i = 0; i < 3; ++i) {
        int fd = -1;
        ASSERT_EQ(open(objectPath("Usb/Device_1"), UsbInterface, fd), "") << bed.log();
        ::close(fd);
    }
    std::vector<std::string> senders;
    for (const auto &record : bed.userManager().records())
        if (record.at("member") == "currentUser")
            senders.emplace_back(record.at("sender").as_string());
    ASSERT_EQ(senders.size(), 3u);
    EXPECT_EQ(std::set<std::string>(senders.begin(), senders.end()).size(), 1u)
        << "a new connection for every Open would ask from a new name each time";
}

TEST_F(RunningDaemon, ACallerRepeatingRefusedOpensGetsAFewLogLinesAndOthersKeepTheirs)
{
    setEnabled("Usb", false);
    // Nobody, in no application, opens again and again: each Open would log a missing application id and the refusal.
    const auto repeated =
        Process::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", R"(
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
device = bus.get_object('ru.talvoros.DevicePortgate1', sys.argv[2], introspect=False)
refused = 0
for _ in range(50):
    try:
        device.Open(dbus_interface='ru.talvoros.DevicePortgate1.UsbDevice')
    except dbus.exceptions.DBusException as error:
        refused += error.get_dbus_message() == 'Access to device is denied.'
sys.exit(0 if refused == 50 else 1)
)",
                      bed.systemBusAddress(), objectPath("Usb/Device_1")});
    ASSERT_EQ(repeated.exitCode, 0) << repeated.err << bed.log();
    int fd = -1;
    EXPECT_EQ(open(objectPath("Usb/Device_1"), UsbInterface, fd), Denied);

    std::istringstream log(bed.log());
    std::vector<std::string> callerLines;
    for (std::string line; std::getline(log, line);)
        if (line.find("Failed to find appId for pid") != std::string::npos ||
            line.find("Access to device is denied.") != std::string::npos)
            callerLines.push_back(line);
    ASSERT_EQ(callerLines.size(), 7u) << bed.log();
    // This process, root, keeps its lines after nobody's were dropped.
    EXPECT_EQ(callerLines[5], "WARNING: Failed to find appId for pid " + std::to_string(::getpid()));
    EXPECT_EQ(callerLines[6], "WARNING: Access to device is denied.");
}

namespace {

class SessionLeaderDaemon : public RunningDaemon {
protected:
    void SetUp() override { startWith({.standardDevices = true, .newSession = true, .launcher = {}}); }
};

} // namespace

TEST_F(SessionLeaderDaemon, APortsHangUpLeavesTheDaemonRunning)
{
    int fd = -1;
    ASSERT_EQ(open(objectPath("Serial/Device_0"), SerialInterface, fd), "") << bed.log();
    EXPECT_TRUE(::isatty(fd));
    ::close(fd);
    // The port is a pty of the bed: hanging it up signals the session it is the terminal of.
    const fs::path terminal = fs::read_symlink(bed.bedPath("dev/ttyUSB0"));
    const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0) << terminal;
    ASSERT_EQ(::ioctl(slave, TIOCVHANGUP), 0) << std::strerror(errno);
    ::close(slave);

    EXPECT_EQ(property(objectPath("Serial/Device_0"), SerialInterface, "SysPath").get<std::string>(), "ttyUSB0");
    EXPECT_TRUE(bed.daemon().running()) << bed.log();
}

namespace {

class DaemonWithoutUdev : public RunningDaemon {
protected:
    void SetUp() override
    {
        startWith({.standardDevices = true, .newSession = false, .launcher = {DEVICEPORTGATE_NO_UEVENTS}});
    }
};

} // namespace

TEST_F(DaemonWithoutUdev, EndsInOrderWhenUdevCannotBeWatched)
{
    const auto status = bed.daemon().wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << bed.log();
    if (*status == 125)
        GTEST_SKIP() << "no seccomp filter here: " << bed.log();
    EXPECT_EQ(*status, 0) << bed.log();
    EXPECT_NE(bed.log().find("ERROR: Failed to init udev monitor, device discovery is disabled."), std::string::npos)
        << bed.log();
}
