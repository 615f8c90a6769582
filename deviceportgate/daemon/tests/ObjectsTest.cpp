#include "DeviceAdaptors.h"
#include "DeviceDiscovery.h"
#include "DeviceFactory.h"
#include "DeviceManager.h"
#include "Devices.h"
#include "OpenCall.h"
#include "UmockdevPreload.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <libudev.h>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <umockdev.h>
#include <unistd.h>

using namespace DevicePortgate;

namespace {

constexpr const char *Service = "ru.talvoros.DevicePortgate1";
constexpr const char *Root = "/ru/talvoros/DevicePortgate1";
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;

const bool preloaded = DevicePortgateTest::preloadUmockdev();

/// The daemon's device side on a private bus, fed from a umockdev test bed: root hub, hub, a
/// composite device with a mass-storage, a HID and a serial interface holding ttyUSB0, and video0.
class PublishedDevices : public testing::Test {
protected:
    void SetUp() override
    {
        if (!preloaded)
            GTEST_SKIP() << "udev devices come from umockdev: run the tests under umockdev-wrapper";
        bed = umockdev_testbed_new();
        context = udev_new();
        bus = std::make_unique<TestSupport::PrivateBus>("deviceportgate-objects");
        connection = sdbus::createSessionBusConnectionWithAddress(bus->address());
        connection->requestName(Service);
        for (const char *path : {"/Usb", "/Uvc", "/Serial"})
            managers.push_back(std::make_unique<DeviceObjectManager>(*connection, std::string(Root) + path));
        userManagerConnection = sdbus::createSessionBusConnectionWithAddress(bus->address());
        userManager = sdbus::createProxy(*userManagerConnection, "org.kestraneos.usermanager", "/");
        factory = std::make_unique<DeviceFactory>(*connection, *userManager, manager, usb, uvc, serial);
        connection->enterEventLoopAsync();
        client = sdbus::createSessionBusConnectionWithAddress(bus->address());

        rootHub = usbDevice("usb1", nullptr, "09", "1d6b");
        hub = usbDevice("1-1", rootHub.c_str(), "09", "05e3");
        device = usbDevice("1-1.2", hub.c_str(), "00", "abcd");
        usbInterface("1-1.2:1.0", "08");
        usbInterface("1-1.2:1.1", "03");
        const auto serialInterface = usbInterface("1-1.2:1.2", "ff");
        port = addDevice("usb-serial", "ttyUSB0", serialInterface.c_str(), {}, {"DEVNAME", "/dev/ttyUSB0"});
        video = addDevice("video4linux", "video0", nullptr, {"name", "Cam"}, {"DEVNAME", "/dev/video0"});
        // The camera's node, a plain file that answers no video ioctl. Without it the daemon's failed
        // open of the node still costs a socket to umockdev's ioctl handler that nothing closes, and
        // a long run of tests fills umockdev's table of descriptors.
        const std::string nodes = std::string(umockdev_testbed_get_root_dir(bed)) + "/dev";
        std::filesystem::create_directories(nodes);
        std::ofstream(nodes + "/video0");
    }

    void TearDown() override
    {
        if (connection)
            connection->leaveEventLoop();
        if (context)
            udev_unref(context);
        if (bed)
            g_object_unref(bed);
    }

    std::string addDevice(const char *subsystem, const char *name, const char *parent,
                          std::vector<const char *> attributes, std::vector<const char *> properties)
    {
        attributes.push_back(nullptr);
        properties.push_back(nullptr);
        gchar *path =
            umockdev_testbed_add_devicev(bed, subsystem, name, parent, const_cast<gchar **>(attributes.data()),
                                         const_cast<gchar **>(properties.data()));
        std::string result(path);
        g_free(path);
        return result;
    }

    std::string usbDevice(const char *name, const char *parent, const char *deviceClass, const char *vendor)
    {
        return addDevice("usb", name, parent, {"bDeviceClass", deviceClass, "idVendor", vendor, "idProduct", "0001"},
                         {"DEVTYPE", "usb_device"});
    }

    std::string usbInterface(const char *name, const char *interfaceClass)
    {
        return addDevice("usb", name, device.c_str(), {"bInterfaceClass", interfaceClass},
                         {"DEVTYPE", "usb_interface"});
    }

    /// What discovery does with an "add": interfaces only update their device.
    void announce(const char *subsystem, const std::string &syspath)
    {
        udev_device *found = udev_device_new_from_syspath(context, syspath.c_str());
        ASSERT_NE(found, nullptr) << syspath;
        auto object = factory->createDevice(subsystem, found);
        const char *type = udev_device_get_devtype(found);
        if (!type || std::strcmp(type, "usb_interface") != 0)
            manager.onDeviceEvent("add", syspath, std::move(object));
        udev_device_unref(found);
    }

    void announceAll()
    {
        for (const auto &path : {rootHub, hub, device})
            announce("usb", path);
        for (const char *name : {"1-1.2:1.0", "1-1.2:1.1", "1-1.2:1.2"})
            announce("usb", device + "/" + name);
        announce("usb-serial", port);
        announce("video4linux", video);
    }

    ManagedObjects managedObjects(const char *subsystemPath)
    {
        ManagedObjects objects;
        sdbus::createProxy(*client, Service, std::string(Root) + subsystemPath)
            ->callMethod("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .storeResultsTo(objects);
        return objects;
    }

    sdbus::Variant property(const std::string &path, const char *interface, const char *name)
    {
        sdbus::Variant value;
        sdbus::createProxy(*client, Service, path)
            ->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withArguments(interface, name)
            .storeResultsTo(value);
        return value;
    }

    UMockdevTestbed *bed = nullptr;
    struct udev *context = nullptr;
    TestSupport::TempDir dir{"deviceportgate-objects"};
    DaemonMutex mutex;
    Whitelist usb{DeviceSubsystem::Usb, mutex, WhitelistStorage(dir.path()), [](auto &&...) {}};
    Whitelist uvc{DeviceSubsystem::Uvc, mutex, WhitelistStorage(dir.path()), [](auto &&...) {}};
    Whitelist serial{DeviceSubsystem::UsbSerial, mutex, WhitelistStorage(dir.path()), [](auto &&...) {}};
    std::unique_ptr<TestSupport::PrivateBus> bus;
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IConnection> client;
    std::unique_ptr<sdbus::IConnection> userManagerConnection;
    std::unique_ptr<sdbus::IProxy> userManager;
    // Devices go before the object managers that announce their removal.
    std::vector<std::unique_ptr<DeviceObjectManager>> managers;
    DeviceManager manager{mutex};
    std::unique_ptr<DeviceFactory> factory;
    std::string rootHub, hub, device, port, video;
};

} // namespace

TEST(DeviceDiscovery, TracksUsbDevicesInterfacesVideoNodesAndSerialPortsOnly)
{
    const struct {
        const char *subsystem;
        const char *type;
        bool tracked;
    } cases[] = {
        {"usb", "usb_device", true},    {"usb", "usb_interface", true}, {"video4linux", "(null)", true},
        {"usb-serial", "(null)", true}, {"usb", "(null)", false},       {"video4linux", "disk", false},
        {"usb-serial", "port", false},  {"block", "disk", false},       {nullptr, "usb_device", false},
        {"usb", nullptr, false},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(isTrackedDevice(entry.subsystem, entry.type), entry.tracked)
            << (entry.subsystem ? entry.subsystem : "none") << " " << (entry.type ? entry.type : "none");
}

TEST_F(PublishedDevices, EachSubsystemNumbersItsObjectsAndTheRootHubStaysOff)
{
    // Devices present at start come in udev's enumeration order, interfaces after their device.
    DeviceDiscovery discovery(manager, *factory);
    discovery.enumerateDevices();
    const std::string usbPath = std::string(Root) + "/Usb/Device_";
    const auto objects = managedObjects("/Usb");
    ASSERT_EQ(objects.size(), 2u) << "the root hub is never published";
    const char *usbInterfaceName = "ru.talvoros.DevicePortgate1.UsbDevice";
    EXPECT_EQ(objects.at(sdbus::ObjectPath(usbPath + "0")).at(usbInterfaceName).at("VendorID").get<std::string>(),
              "05e3");
    EXPECT_EQ(objects.at(sdbus::ObjectPath(usbPath + "1")).at(usbInterfaceName).at("VendorID").get<std::string>(),
              "abcd");

    auto classes = property(usbPath + "1", usbInterfaceName, "InterfacesClasses").get<std::vector<std::string>>();
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(classes, (std::vector<std::string>{"03", "08", "ff"})) << "interfaces seen after their device count";

    const auto serialObjects = managedObjects("/Serial");
    ASSERT_EQ(serialObjects.size(), 1u);
    const auto &port = serialObjects.begin()->second.at("ru.talvoros.DevicePortgate1.UsbSerialDevice");
    EXPECT_EQ(serialObjects.begin()->first, std::string(Root) + "/Serial/Device_0");
    EXPECT_EQ(port.at("SysPath").get<std::string>(), "ttyUSB0");
    EXPECT_EQ(port.at("VendorID").get<std::string>(), "abcd") << "a port's USB device is its usb_device ancestor";

    const auto videoObjects = managedObjects("/Uvc");
    ASSERT_EQ(videoObjects.size(), 1u);
    const auto &camera = videoObjects.begin()->second.at("ru.talvoros.DevicePortgate1.UvcDevice");
    EXPECT_EQ(camera.at("Name").get<std::string>(), "Cam");
    EXPECT_EQ(camera.at("Capabilities").get<uint32_t>(), 0u) << "no uvcvideo capture node";
}

TEST_F(PublishedDevices, AReplugGetsANewNumberAndTheOldObjectGoes)
{
    announceAll();
    manager.onDeviceEvent("remove", device, nullptr);
    const std::string usbPath = std::string(Root) + "/Usb/Device_";
    auto objects = managedObjects("/Usb");
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects.count(sdbus::ObjectPath(usbPath + "1")), 0u);

    announce("usb", device);
    objects = managedObjects("/Usb");
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects.count(sdbus::ObjectPath(usbPath + "2")), 1u) << "numbers are never given twice";

    udev_device *found = udev_device_new_from_syspath(context, device.c_str());
    EXPECT_EQ(factory->createDevice("sound", found), nullptr);
    udev_device_unref(found);
}

namespace {

/// Callers of Open: this process is the application in the runtime manager's table, root the
/// user manager's current user.
class OpenedDevices : public PublishedDevices {
protected:
    void SetUp() override
    {
        // Before the test bed's and the bus's threads start: setenv may move the environment that
        // getenv in another thread is reading (umockdev's worker reads it as it starts).
        appTable =
            std::make_unique<TestSupport::ScopedEnv>("LAUNCHWRIGHT_APP_ID_TABLE", (dir.path() / "apps").string());
        PublishedDevices::SetUp();
        if (IsSkipped())
            return;
        std::ofstream(dir.path() / "apps") << ::getpid() << " ru.app.x\n";
        users =
            std::make_unique<TestSupport::StandIn>("usermanager-standin", bus->address(), "org.kestraneos.usermanager",
                                                   R"({"methods": {"currentUser": {"reply": 0}}})");
        for (Whitelist *list : {&usb, &uvc, &serial})
            list->setListener(&manager);
        // The port's node, a plain file of the test bed.
        std::ofstream(std::string(umockdev_testbed_get_root_dir(bed)) + "/dev/ttyUSB0");
        DeviceDiscovery(manager, *factory).enumerateDevices();
    }

    std::string open(const std::string &path, const char *interface, int &fd)
    {
        return DevicePortgateTest::callOpen(*client, path, interface, fd);
    }

    std::unique_ptr<TestSupport::ScopedEnv> appTable;
    std::unique_ptr<TestSupport::StandIn> users;
};

} // namespace

TEST_F(OpenedDevices, TheAllowListDecidesAndANodeIsNeeded)
{
    const std::string device = std::string(Root) + "/Usb/Device_1";
    const char *usbInterface = "ru.talvoros.DevicePortgate1.UsbDevice";
    int fd = -1;
    EXPECT_EQ(open(device, usbInterface, fd), "ru.talvoros.Portgate1.Error: Cannot create device handler.")
        << "an enabled empty list admits, but the device has no node";

    usb.setEnabled(false);
    EXPECT_EQ(open(device, usbInterface, fd), "ru.talvoros.Portgate1.Error: Access to device is denied.");
    auto *opened = dynamic_cast<WhitelistedDevice *>(manager.findDevice(this->device));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->caller().user, "root") << "the user manager's current user decides";
    EXPECT_EQ(opened->caller().appId, "ru.app.x");
    EXPECT_FALSE(opened->handlerOpened());

    EXPECT_EQ(open(std::string(Root) + "/Uvc/Device_0", "ru.talvoros.DevicePortgate1.UvcDevice", fd),
              "ru.talvoros.Portgate1.Error: Access to device is denied.")
        << "only a uvcvideo capture node opens, even with an empty list";
}

TEST_F(OpenedDevices, AFailingUserManagerEndsOpenWithItsError)
{
    users.reset();
    users = std::make_unique<TestSupport::StandIn>(
        "usermanager-standin", bus->address(), "org.kestraneos.usermanager",
        R"({"methods": {"currentUser": {"error": {"name": "org.example.Failed", "message": "no user"}}}})");
    int fd = -1;
    EXPECT_EQ(open(std::string(Root) + "/Usb/Device_1", "ru.talvoros.DevicePortgate1.UsbDevice", fd),
              "org.example.Failed: no user");
    auto *device = dynamic_cast<WhitelistedDevice *>(manager.findDevice(this->device));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->caller().appId, "") << "the device's caller stays as it was";
}

TEST_F(OpenedDevices, WithdrawingAnOpenedPortRebindsItsUsbDevice)
{
    // The generic USB driver's files, in the test bed only.
    const std::string driver = std::string(umockdev_testbed_get_root_dir(bed)) + "/sys/bus/usb/drivers/usb";
    std::filesystem::create_directories(driver);
    const auto driverFile = [&](const char *name) {
        std::ifstream in(driver + "/" + name);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string port = std::string(Root) + "/Serial/Device_0";
    const char *serialInterface = "ru.talvoros.DevicePortgate1.UsbSerialDevice";

    serial.setRules({{{"appId", {"ru.app.y"}}}});
    int fd = -1;
    EXPECT_EQ(open(port, serialInterface, fd), "ru.talvoros.Portgate1.Error: Access to device is denied.");
    serial.setRules({});
    EXPECT_EQ(driverFile("unbind"), "") << "a refused caller holds nothing";

    ASSERT_EQ(open(port, serialInterface, fd), "");
    EXPECT_GE(fd, 0);
    ::close(fd);
    serial.setRules({{{"appId", {"ru.app.y"}}}});
    EXPECT_EQ(driverFile("unbind"), "1-1.2") << "the port's USB device, not the port";
    EXPECT_EQ(driverFile("bind"), "1-1.2");
}
