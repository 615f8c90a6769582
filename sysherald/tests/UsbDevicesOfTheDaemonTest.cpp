// USB device notifications from the real device allow-list daemon, which sees the devices of a
// umockdev test bed.
#include "UsbDeviceNotifier.h"
#include "support/deviceportgate/DevicePortgateBed.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <QDBusConnectionInterface>
#include <gtest/gtest.h>

namespace {

using SysheraldTest::hint;
using SysheraldTest::NotifierTest;

class UsbDevicesOfTheDaemon : public NotifierTest {
protected:
    void SetUp() override
    {
        NotifierTest::SetUp();
        // Where the bed cannot start, the test is skipped with the bed's reason. TearDown() still
        // runs then, with both pointers empty.
        if (const auto refused = bed.start(); !refused.empty())
            GTEST_SKIP() << refused;
        daemonBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(bed.systemBusAddress()), QStringLiteral("deviceportgate-bed")));
        ASSERT_TRUE(daemonBus->isConnected());
    }

    void TearDown() override
    {
        // The notifier and the connection object go first, because Qt keeps a named connection
        // open as long as a QDBusConnection still refers to it.
        notifier.reset();
        daemonBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("deviceportgate-bed"));
    }

    static std::string body(const boost::json::object &notify)
    {
        return std::string(notify.at("args").as_array().at(4).as_string());
    }

    TestSupport::DevicePortgateBed bed;
    std::unique_ptr<QDBusConnection> daemonBus;
    std::unique_ptr<UsbDeviceNotifier> notifier;
};

TEST_F(UsbDevicesOfTheDaemon, APluggedAndUnpluggedDeviceIsConnectedThenClosedAndDisconnected)
{
    notifier = std::make_unique<UsbDeviceNotifier>(nullptr, *daemonBus);
    // The subscriptions are on the bus once a later call on the same connection has come back.
    daemonBus->interface()->isServiceRegistered(QStringLiteral("ru.talvoros.DevicePortgate1"));

    // This device was there before the notifier, so no connected notification exists for it. Its
    // removal is announced all the same, but there is nothing to close.
    bed.unplug(TestSupport::DevicePortgateBed::Device);
    auto notifies = waitForCalls("Notify", 1);
    ASSERT_EQ(notifies.size(), 1u) << bed.log();
    EXPECT_TRUE(body(notifies[0]).starts_with("USB device disconnected:")) << "present at the start";
    const std::string firstPath(hint(notifies[0], "Path").as_string());

    bed.replug(TestSupport::DevicePortgateBed::Device);
    notifies = waitForCalls("Notify", 2);
    ASSERT_EQ(notifies.size(), 2u) << bed.log();
    EXPECT_TRUE(body(notifies[1]).starts_with("USB device connected:")) << body(notifies[1]);
    ASSERT_TRUE(hint(notifies[1], "Path").is_string());
    const std::string path(hint(notifies[1], "Path").as_string());
    EXPECT_TRUE(path.starts_with("/ru/talvoros/DevicePortgate1/Usb/")) << path;
    // The daemon gives a replugged device a new object path, so the old path cannot be used to
    // recognise it.
    EXPECT_NE(path, firstPath);

    bed.unplug(TestSupport::DevicePortgateBed::Device);
    notifies = waitForCalls("Notify", 3);
    ASSERT_EQ(notifies.size(), 3u) << bed.log();
    const auto closes = calls("CloseNotification");
    // One close after two unplugs: only the second device had a connected notification. That was
    // the second Notify call, after the first disconnection, so its id is 2.
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].at("args").as_array().at(0), 2) << "the connected notification goes";
    EXPECT_TRUE(body(notifies[2]).starts_with("USB device disconnected:"));
    // The last disconnection must carry the path from the replug, which ties it to the
    // notification just closed.
    EXPECT_EQ(hint(notifies[2], "Path"), path.c_str());
}

} // namespace
