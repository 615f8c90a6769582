#include "Devices.h"
#include "DeviceManager.h"
#include "UmockdevPreload.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <memory>
#include <thread>
#include <umockdev.h>
#include <unistd.h>

using namespace DevicePortgate;

namespace {

const bool preloaded = DevicePortgateTest::preloadUmockdev();

/// A umockdev test bed that libudev of this process reads, and allow-lists without a journal.
class DeviceBed : public testing::Test {
protected:
    void SetUp() override
    {
        if (!preloaded)
            GTEST_SKIP() << "udev devices come from umockdev: run the tests under umockdev-wrapper";
        bed = umockdev_testbed_new();
        context = udev_new();
    }

    void TearDown() override
    {
        if (context)
            udev_unref(context);
        if (bed)
            g_object_unref(bed);
    }

    std::string addUsb(const char *name, const char *parent, const char *deviceClass, const char *vendor)
    {
        gchar *path =
            umockdev_testbed_add_device(bed, "usb", name, parent, "bDeviceClass", deviceClass, "idVendor", vendor,
                                        "idProduct", "0001", "serial", "S1", nullptr, "DEVTYPE", "usb_device", nullptr);
        std::string result(path);
        g_free(path);
        return result;
    }

    udev_device *device(const std::string &syspath)
    {
        udev_device *found = udev_device_new_from_syspath(context, syspath.c_str());
        devices.emplace_back(found, udev_device_unref);
        return found;
    }

    Whitelist makeList(DeviceSubsystem subsystem)
    {
        return Whitelist(subsystem, mutex, WhitelistStorage(dir.path()), [](auto &&...) {});
    }

    UMockdevTestbed *bed = nullptr;
    struct udev *context = nullptr;
    std::vector<std::unique_ptr<udev_device, udev_device *(*)(udev_device *)>> devices;
    TestSupport::TempDir dir{"deviceportgate-devices"};
    DaemonMutex mutex;
};

/// Counts the times the device was taken off its driver.
template <typename Device>
struct Closing : Device {
    using Device::Device;
    int closed = 0;
    void closeHandler() override
    {
        ++closed;
        Device::closeHandler();
    }
};

const CallerIdentity Owner{"owner", "ru.app.x"};

} // namespace

TEST_F(DeviceBed, AUsbDeviceOffersItsAttributesAndInterfaceClasses)
{
    Whitelist usb = makeList(DeviceSubsystem::Usb);
    const auto root = addUsb("usb1", nullptr, "09", "1d6b");
    UsbDevice composite(nullptr, device(addUsb("1-2", root.c_str(), "00", "abcd")), usb);
    composite.addInterfaceClass("08");
    composite.addInterfaceClass("03");
    EXPECT_EQ(composite.sysName(), "1-2");
    EXPECT_EQ(composite.attributes().at("manufacturer"), "") << "a missing attribute reads empty";

    const FilterData data = composite.filterData();
    EXPECT_EQ(data.properties.at("ids"), "abcd:0001");
    EXPECT_EQ(data.properties.at("classes"), "00");
    usb.setRules({{{"classes", {"08"}}}});
    EXPECT_TRUE(composite.isAllowedFor(Owner)) << "an interface class admits a composite device";
    usb.setRules({{{"classes", {"09"}}}});
    EXPECT_FALSE(composite.isAllowedFor(Owner));
}

TEST_F(DeviceBed, ADeviceBelowAHubBorrowsTheHubsDecisionButNotTheRootHubs)
{
    Whitelist usb = makeList(DeviceSubsystem::Usb);
    const auto rootPath = addUsb("usb1", nullptr, "09", "1d6b");
    const auto hubPath = addUsb("1-1", rootPath.c_str(), "09", "05e3");
    UsbDevice root(nullptr, device(rootPath), usb);
    UsbDevice hub(&root, device(hubPath), usb);
    UsbDevice disk(&hub, device(addUsb("1-1.2", hubPath.c_str(), "08", "abcd")), usb);

    struct Case {
        const char *what;
        RuleList rules;
        bool hubAllowed, diskAllowed;
    };
    const Case cases[] = {
        {"only the hub", {{{"ids", {"05e3:0001"}}}}, true, true},
        {"only the root hub", {{{"ids", {"1d6b:0001"}}}}, false, false},
        {"only the disk", {{{"classes", {"08"}}}}, false, true},
        {"the hub for another user", {{{"user", {"guest"}}, {"ids", {"05e3:0001"}}}}, false, false},
    };
    for (const Case &c : cases) {
        usb.setRules(c.rules);
        EXPECT_EQ(disk.isAllowedFor(Owner), c.diskAllowed) << c.what;
        EXPECT_EQ(hub.isAllowedFor(Owner), c.hubAllowed) << c.what;
    }
    usb.setRules({{{"user", {"owner"}}, {"ids", {"05e3:0001"}}}});
    EXPECT_TRUE(disk.isAllowedFor(Owner));
    EXPECT_EQ(hub.caller().user, "owner") << "the hub judged the disk's caller";
}

TEST_F(DeviceBed, AChangeClosesADeviceWhenAnyHolderLosesIt)
{
    Whitelist usb = makeList(DeviceSubsystem::Usb);
    DeviceManager manager(mutex);
    usb.setListener(&manager);
    const auto path = addUsb("1-3", nullptr, "08", "abcd");
    auto owned = std::make_unique<Closing<UsbDevice>>(nullptr, device(path), usb);
    auto *disk = owned.get();
    manager.onDeviceEvent("add", path, std::move(owned));
    const auto unopened = addUsb("1-4", nullptr, "08", "abcd");
    auto idle = std::make_unique<Closing<UsbDevice>>(nullptr, device(unopened), usb);
    auto *idleDisk = idle.get();
    manager.onDeviceEvent("add", unopened, std::move(idle));

    usb.setRules({{{"user", {"owner"}}, {"classes", {"08"}}}, {{"user", {"guest"}}, {"classes", {"08"}}}});
    disk->addHolder(Owner);
    disk->addHolder({"guest", "ru.app.y"});
    // The owner asks last; the guest still holds a descriptor and loses the device.
    EXPECT_TRUE(disk->isAllowedFor(Owner));
    usb.setRules({{{"user", {"owner"}}, {"classes", {"08"}}}});
    EXPECT_EQ(disk->closed, 1);
    EXPECT_EQ(idleDisk->closed, 0) << "a device never opened is left alone";
    EXPECT_FALSE(disk->handlerOpened());
}

TEST_F(DeviceBed, TheManagerKeepsTheFirstObjectAndUnlinksChildrenOfARemovedParent)
{
    Whitelist usb = makeList(DeviceSubsystem::Usb);
    Whitelist serial = makeList(DeviceSubsystem::UsbSerial);
    DeviceManager manager(mutex);
    const auto parentPath = addUsb("1-5", nullptr, "02", "0403");
    auto parent = std::make_unique<UsbDevice>(nullptr, device(parentPath), usb);
    auto *first = parent.get();
    manager.onDeviceEvent("add", parentPath, std::move(parent));
    manager.onDeviceEvent("add", parentPath, std::make_unique<UsbDevice>(nullptr, device(parentPath), usb));
    EXPECT_EQ(manager.findDevice(parentPath), first);
    manager.onDeviceEvent("change", parentPath, nullptr);
    manager.onDeviceEvent("remove", "/sys/nothing", nullptr);
    EXPECT_EQ(manager.findDevice(parentPath), first);

    gchar *ttyPath = umockdev_testbed_add_device(bed, "tty", "ttyUSB0", parentPath.c_str(), nullptr, nullptr);
    auto port = std::make_unique<UsbSerialDevice>(first, device(ttyPath), serial);
    auto *portView = port.get();
    manager.onDeviceEvent("add", ttyPath, std::move(port));
    EXPECT_EQ(portView->devNode(), "/dev/ttyUSB0");
    EXPECT_EQ(portView->filterData().properties.at("ids"), "0403:0001");

    manager.onDeviceEvent("remove", parentPath, nullptr);
    EXPECT_EQ(manager.findDevice(parentPath), nullptr);
    EXPECT_EQ(portView->parent, nullptr);
    EXPECT_EQ(portView->filterData().properties.at("ids"), ":") << "a port without its usb device offers no ids";
    g_free(ttyPath);
}

TEST_F(DeviceBed, OnlyAUvcCaptureNodeWithStreamingCanBeAdmitted)
{
    Whitelist uvc = makeList(DeviceSubsystem::Uvc);
    gchar *path = umockdev_testbed_add_device(bed, "video4linux", "video0", nullptr, "name", "Cam", nullptr, "DEVNAME",
                                              "/dev/video0", nullptr);
    const std::uint32_t streaming = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_STREAMING;
    struct Case {
        const char *what;
        std::optional<VideoCapabilities> answer;
        bool capture;
    };
    const Case cases[] = {
        {"uvc capture node", VideoCapabilities{"uvcvideo", streaming, V4L2_CAP_VIDEO_CAPTURE}, true},
        {"multi-planar", VideoCapabilities{"uvcvideo", streaming, V4L2_CAP_VIDEO_CAPTURE_MPLANE}, true},
        {"other driver", VideoCapabilities{"vivid", streaming, V4L2_CAP_VIDEO_CAPTURE}, false},
        {"no streaming", VideoCapabilities{"uvcvideo", V4L2_CAP_DEVICE_CAPS, V4L2_CAP_VIDEO_CAPTURE}, false},
        {"metadata node", VideoCapabilities{"uvcvideo", streaming, V4L2_CAP_META_CAPTURE}, false},
        {"cannot be asked", std::nullopt, false},
    };
    for (const Case &c : cases) {
        UvcDevice camera(nullptr, device(path), uvc, [&](const std::string &node) {
            EXPECT_EQ(node, "/dev/video0");
            return c.answer;
        });
        EXPECT_EQ(camera.captureDevice(), c.capture) << c.what;
        EXPECT_EQ(camera.isAllowedFor(Owner), c.capture) << c.what;
        EXPECT_EQ(camera.deviceCaps() != 0, c.capture) << c.what;
    }
    g_free(path);
}

TEST_F(DeviceBed, AllowListChangesAndDeviceEventsShareTheDaemonLock)
{
    Whitelist usb = makeList(DeviceSubsystem::Usb);
    DeviceManager manager(mutex);
    usb.setListener(&manager);
    const auto hubPath = addUsb("2-1", nullptr, "09", "05e3");
    const auto diskPath = addUsb("2-1.1", hubPath.c_str(), "08", "abcd");
    // The bus thread rewrites the list while the main thread adds and removes a hub and its disk.
    std::thread bus([&] {
        for (int i = 0; i < 60; ++i)
            usb.setRules({{{"user", {i % 2 ? "owner" : "guest"}}, {"classes", {"08"}}}});
    });
    for (int i = 0; i < 30; ++i) {
        manager.onDeviceEvent("add", hubPath, std::make_unique<UsbDevice>(nullptr, device(hubPath), usb));
        auto disk = std::make_unique<UsbDevice>(manager.findDevice(hubPath), device(diskPath), usb);
        disk->addHolder(Owner);
        manager.onDeviceEvent("add", diskPath, std::move(disk));
        manager.onDeviceEvent("remove", hubPath, nullptr);
        manager.onDeviceEvent("remove", diskPath, nullptr);
    }
    bus.join();
    EXPECT_EQ(manager.findDevice(diskPath), nullptr);
}
