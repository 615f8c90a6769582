/*
 * Runs Manager against a daemon on a private bus and follows its devices through listing, opening,
 * unplugging and restart. The suite fixture starts the bed once and points the system bus address
 * at it before any test creates a Manager. The tests share that daemon, so changes to its settings
 * or devices matter to the tests that follow. Bus signals arrive through the event loop, hence the
 * waits with spinUntil before results are checked. The last test takes over the daemon's bus name
 * to send hand-made signals.
 */
#include "deviceportgate/Manager.h"
#include "support/Process.h"
#include "support/deviceportgate/DevicePortgateBed.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace Talvor::Devices;
using TestSupport::DevicePortgateBed;
using TestSupport::Process;

namespace {

/// One daemon for the whole suite: the library talks to the process's one system bus connection,
/// which never follows a new bus. Each test leaves the bed and the lists as it found them.
class DeviceManager : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bed = std::make_unique<DevicePortgateBed>();
        refused = bed->start();
        // The address has to be set before the first use of the system bus, because the connection
        // is then kept for the whole process.
        if (refused.empty())
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bed->systemBusAddress().c_str(), 1);
    }

    static void TearDownTestSuite() { bed.reset(); }

    void SetUp() override
    {
        // Skipping here keeps the test body from running, so the tests may rely on a started bed.
        if (!refused.empty())
            GTEST_SKIP() << refused;
    }

    // Switches the daemon's USB manager on or off from outside the library. A failed assertion
    // leaves only this helper, and the calling test goes on.
    static void setEnabled(bool enabled)
    {
        const auto result =
            Process::run({"busctl", "--address=" + bed->systemBusAddress(), "set-property",
                          "ru.talvoros.DevicePortgate1", "/ru/talvoros/DevicePortgate1/Usb",
                          "ru.talvoros.DevicePortgate1.UsbManager", "Enabled", "b", enabled ? "true" : "false"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    static QStringList paths(const QVector<UsbDevicePtr> &devices)
    {
        QStringList result;
        for (const auto &device : devices)
            result << device->path();
        return result;
    }

    static inline std::unique_ptr<DevicePortgateBed> bed;
    static inline std::string refused;
};

} // namespace

TEST_F(DeviceManager, ListsTheDaemonsDevicesWithoutSignals)
{
    Manager manager;
    QSignalSpy usbSignals(&manager, &Manager::usbDevicesUpdated);
    QSignalSpy serialSignals(&manager, &Manager::usbSerialDevicesUpdated);
    const auto usb = manager.getUsbDevices();
    EXPECT_EQ(paths(usb),
              (QStringList{"/ru/talvoros/DevicePortgate1/Usb/Device_0", "/ru/talvoros/DevicePortgate1/Usb/Device_1"}))
        << bed->log();
    ASSERT_EQ(usb.size(), 2);
    EXPECT_EQ(usb[1]->vendorId(), "abcd");
    EXPECT_EQ(usb[1]->product(), "Card Reader");
    EXPECT_EQ(usb[1]->rawProperties().value("DeviceType").toString(), "usb");
    EXPECT_TRUE(usb[1]->rawProperties().contains("InterfacesClasses"));

    const auto serial = manager.getUsbSerialDevices();
    ASSERT_EQ(serial.size(), 1);
    EXPECT_EQ(serial[0]->sysPath(), "ttyUSB0");
    EXPECT_EQ(serial[0]->vendorId(), "abcd");
    EXPECT_EQ(serial[0]->rawProperties().value("DeviceType").toString(), "usb-serial");

    // Device_1 and the serial port both have vendor abcd, so one criterion narrows the USB list
    // from two to one and keeps the port.
    manager.filter() << Filter::Criterion(Filter::VendorId, {"abcd"});
    EXPECT_EQ(paths(manager.getUsbDevices()), QStringList{"/ru/talvoros/DevicePortgate1/Usb/Device_1"});
    EXPECT_EQ(manager.getUsbSerialDevices().size(), 1);
    manager.filter().clear();
    manager.filter() << Filter::Criterion(Filter::DeviceType, {"usb-serial"});
    EXPECT_TRUE(manager.getUsbDevices().isEmpty());
    // Gives queued signals a chance to arrive, so that the zero below means that neither loading
    // nor filter changes announce anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(usbSignals.count() + serialSignals.count(), 0);
}

TEST_F(DeviceManager, HandsOutDescriptorsOnlyWhileTheListAdmits)
{
    Manager manager;
    const auto usb = manager.getUsbDevices();
    ASSERT_EQ(usb.size(), 2);
    const int first = usb[1]->fileDescriptor();
    const int second = usb[1]->fileDescriptor();
    EXPECT_GE(first, 0) << bed->log();
    EXPECT_GE(second, 0);
    // Each call opens the device anew, so the caller owns two descriptors and must close both.
    EXPECT_NE(first, second);
    // F_GETFD fails with -1 on a number that is not an open descriptor.
    EXPECT_GE(::fcntl(first, F_GETFD), 0);
    ::close(first);
    ::close(second);

    setEnabled(false);
    EXPECT_EQ(usb[1]->fileDescriptor(), -1);
    // The daemon is shared by the suite, so it must be enabled again for the tests that follow.
    setEnabled(true);
}

TEST_F(DeviceManager, FollowsUnplugAndReplugThroughItsFilter)
{
    Manager manager;
    const auto before = manager.getUsbDevices();
    ASSERT_EQ(before.size(), 2);
    // Holding this pointer keeps the device object alive once the manager drops it from its list.
    const UsbDevicePtr device = before[1];
    QSignalSpy usbSignals(&manager, &Manager::usbDevicesUpdated);
    QSignalSpy serialSignals(&manager, &Manager::usbSerialDevicesUpdated);

    bed->unplug(DevicePortgateBed::Device);
    // One unplug removes two objects, the USB device and its serial port, so one signal of each
    // kind is awaited.
    ASSERT_TRUE(spinUntil([&] { return usbSignals.count() == 1 && serialSignals.count() == 1; })) << bed->log();
    EXPECT_EQ(usbSignals[0][0].value<UsbDevicePtr>(), device);
    EXPECT_FALSE(usbSignals[0][1].toBool());
    EXPECT_FALSE(serialSignals[0][1].toBool());
    EXPECT_EQ(manager.getUsbDevices().size(), 1);
    EXPECT_EQ(device->vendorId(), "abcd") << "a departed device stays valid for its holders";
    EXPECT_EQ(device->fileDescriptor(), -1);

    // Only serial ports are announced now; the USB device still enters the list.
    manager.filter() << Filter::Criterion(Filter::DeviceType, {"usb-serial"});
    bed->replug(DevicePortgateBed::Device);
    ASSERT_TRUE(spinUntil([&] { return serialSignals.count() == 2; })) << bed->log();
    EXPECT_TRUE(serialSignals[1][1].toBool());
    EXPECT_EQ(serialSignals[1][0].value<UsbSerialDevicePtr>()->sysPath(), "ttyUSB0");
    // The count still stands at the one removal: the returning USB device was rejected by the
    // filter and not announced.
    EXPECT_EQ(usbSignals.count(), 1);
    manager.filter().clear();
    // Clearing the filter reveals the device without a new signal, because it was listed on
    // arrival.
    EXPECT_EQ(manager.getUsbDevices().size(), 2);
}

TEST_F(DeviceManager, StartsEmptyWithoutTheDaemonAndTakesItsDevicesLater)
{
    bed->daemon().stop(SIGTERM);
    // Both load calls fail here, yet the constructor goes on to subscribe, which is what lets the
    // devices come in later.
    Manager manager;
    EXPECT_TRUE(manager.getUsbDevices().isEmpty());
    EXPECT_TRUE(manager.getUsbSerialDevices().isEmpty());
    QSignalSpy usbSignals(&manager, &Manager::usbDevicesUpdated);

    bed->restartDaemon();
    // The serial port's object may come in a signal of its own after the USB devices'.
    EXPECT_TRUE(spinUntil([&] {
        return manager.getUsbDevices().size() == 2 && manager.getUsbSerialDevices().size() == 1;
    })) << bed->log();
    EXPECT_EQ(manager.getUsbSerialDevices().size(), 1);
    // Both USB devices were absent at construction, so each arrives by its own announcement,
    // unlike devices found by the initial load.
    EXPECT_EQ(usbSignals.count(), 2);
    EXPECT_TRUE(usbSignals[0][1].toBool());
}

TEST_F(DeviceManager, TakesObjectManagerSignalsAsTheyComeEvenDuplicates)
{
    bed->daemon().stop(SIGTERM);
    Manager manager;
    QSignalSpy usbSignals(&manager, &Manager::usbDevicesUpdated);
    QSignalSpy serialSignals(&manager, &Manager::usbSerialDevicesUpdated);
    // A test connection in the daemon's place sends what the library must cope with.
    QDBusConnection owner =
        QDBusConnection::connectToBus(QString::fromStdString(bed->systemBusAddress()), "daemon-name-owner");
    // The library subscribes to signals from this service name, so the test connection must own it
    // to be heard.
    ASSERT_TRUE(owner.registerService("ru.talvoros.DevicePortgate1"));
    const auto send = [&](const char *path, const char *member, const QVariant &subject, const QVariant &interfaces) {
        QDBusMessage signal = QDBusMessage::createSignal(path, "org.freedesktop.DBus.ObjectManager", member);
        signal << subject << interfaces;
        // A failed assertion leaves only this lambda; the test itself continues.
        ASSERT_TRUE(owner.send(signal));
    };
    const QString device = "/ru/talvoros/DevicePortgate1/Usb/Device_7";
    const ManagedInterface usb{{"ru.talvoros.DevicePortgate1.UsbDevice", {{"VendorID", "1234"}}}};
    const auto added = [&](const QString &path, const ManagedInterface &interfaces) {
        send("/ru/talvoros/DevicePortgate1/Usb", "InterfacesAdded", QVariant::fromValue(QDBusObjectPath(path)),
             QVariant::fromValue(interfaces));
    };
    const auto removed = [&](const QString &path) {
        send("/ru/talvoros/DevicePortgate1/Usb", "InterfacesRemoved", QVariant::fromValue(QDBusObjectPath(path)),
             QStringList{"ru.talvoros.DevicePortgate1.UsbDevice"});
    };
    // The library learns the name's new owner on its own time; until it has, the owner's signals are
    // dropped. A port with an empty dictionary is sent until one arrives.
    const auto emptyPort = [&] {
        send("/ru/talvoros/DevicePortgate1/Serial", "InterfacesAdded",
             QVariant::fromValue(QDBusObjectPath("/ru/talvoros/DevicePortgate1/Serial/Device_3")),
             QVariant::fromValue(ManagedInterface{{"ru.talvoros.DevicePortgate1.UsbSerialDevice", {}}}));
    };
    ASSERT_TRUE(spinUntil([&] {
        // Sending is repeated in every round, so several ports may arrive; the checks below use
        // only the first.
        emptyPort();
        return spinUntil([&] { return serialSignals.count() > 0; }, 100);
    }));
    const auto port = serialSignals[0][0].value<UsbSerialDevicePtr>();
    // An empty dictionary still makes a device, whose sole property is the kind added by
    // objectAdded.
    EXPECT_EQ(port->rawProperties(), (QVariantMap{{"DeviceType", "usb-serial"}}));

    added(device, usb);
    added(device, usb);
    // This object carries no known interface and must be passed over, which the exact list at the
    // end confirms.
    added("/ru/talvoros/DevicePortgate1/Usb/Device_8", {{"org.example.Other", {}}});
    ASSERT_TRUE(spinUntil([&] { return usbSignals.count() == 2; }));
    EXPECT_EQ(manager.getUsbDevices().size(), 2) << "a second InterfacesAdded is a second device";
    // Nothing is listed under this path, so the removal must be ignored. It is sent ahead of the
    // real one, and the third signal must therefore belong to Device_7.
    removed("/ru/talvoros/DevicePortgate1/Usb/Device_9");
    removed(device);
    ASSERT_TRUE(spinUntil([&] { return usbSignals.count() == 3; }));
    EXPECT_FALSE(usbSignals[2][1].toBool());
    EXPECT_EQ(usbSignals[2][0].value<UsbDevicePtr>(), usbSignals[0][0].value<UsbDevicePtr>()) << "the older goes";
    // Two entries shared the path and one removal took the first, so exactly the second one
    // announced remains.
    EXPECT_EQ(manager.getUsbDevices(), QVector<UsbDevicePtr>{usbSignals[1][0].value<UsbDevicePtr>()});
    // The name is given up before the connection is closed, so that it does not stay taken on the
    // shared bus.
    owner.unregisterService("ru.talvoros.DevicePortgate1");
    QDBusConnection::disconnectFromBus("daemon-name-owner");
}
