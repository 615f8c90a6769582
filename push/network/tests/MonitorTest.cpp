#include "network/Monitor.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"
#include "tests/PushTestSupport.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QSignalSpy>

#include <gmock/gmock.h>

using PushTest::LogCapture;
using PushTest::waitForEvents;

namespace {

/// The connection-manager stand-in on a private system bus, driven through its control interface.
class MonitorOverConnman : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        connman = std::make_unique<TestSupport::StandIn>("connman-standin", systemBus().address(), "net.connman",
                                                         R"({"state": "online", "vpns": ["office"]})");
        bus = std::make_unique<PushTest::PrivateBusConnection>(systemBus().address());
        control =
            std::make_unique<QDBusInterface>(QStringLiteral("net.connman"), QStringLiteral("/"),
                                             QStringLiteral("ru.zyl.Talvor.StandIn.ConnmanControl"), bus->connection());
    }

    // Releases in reverse order, so the interface goes before its connection and the bus goes
    // last.
    void TearDown() override
    {
        control.reset();
        bus.reset();
        connman.reset();
        PrivateBusTest::TearDown();
    }

    void setState(const QString &state) { ASSERT_TRUE(QDBusReply<void>(control->call("SetState", state)).isValid()); }
    QDBusObjectPath addVpn(const QString &name) { return QDBusReply<QDBusObjectPath>(control->call("AddVpn", name)); }
    // The path is wrapped as a QDBusObjectPath so that it travels as a D-Bus object path, not as a
    // plain string.
    void setVpnConnected(const QString &path, bool connected)
    {
        ASSERT_TRUE(
            QDBusReply<void>(control->call("SetVpnConnected", QVariant::fromValue(QDBusObjectPath(path)), connected))
                .isValid());
    }

    std::unique_ptr<TestSupport::StandIn> connman;
    std::unique_ptr<PushTest::PrivateBusConnection> bus;
    std::unique_ptr<QDBusInterface> control;
};

} // namespace

// The monitor as the network client makes it, on the shared managers of the (private) system bus.
TEST_F(MonitorOverConnman, TurnsTheStateAndEveryVpnChangeIntoItsSignals)
{
    LogCapture log(QStringLiteral("push.network.monitor"));
    Monitor monitor;
    EXPECT_TRUE(monitor.isOnline());
    QSignalSpy online(&monitor, &Monitor::deviceOnline);
    QSignalSpy offline(&monitor, &Monitor::deviceOffline);
    QSignalSpy vpn(&monitor, &Monitor::vpnConnectedChanged);

    setState(QStringLiteral("ready"));
    ASSERT_TRUE(waitForEvents([&] { return offline.count() == 1; }));
    EXPECT_FALSE(monitor.isOnline());
    setState(QStringLiteral("online"));
    // The repeated state is deliberate: the monitor signals it again, so the count reaches 2.
    setState(QStringLiteral("online"));
    ASSERT_TRUE(waitForEvents([&] { return online.count() == 2; }));
    EXPECT_EQ(offline.count(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Device state changed to \"ready\"")));

    // The VPN listed at start is followed once the list is in.
    ASSERT_TRUE(waitForEvents([&] { return log.contains(QStringLiteral("Monitoring VPN \"office\"")); }));
    setVpnConnected(QStringLiteral("/net/connman/vpn/connection/vpn0"), true);
    ASSERT_TRUE(waitForEvents([&] { return vpn.count() == 1; }));

    const QDBusObjectPath added = addVpn(QStringLiteral("home"));
    // Waiting for this line ensures the monitor knows the new VPN before its connection state
    // changes.
    ASSERT_TRUE(waitForEvents([&] { return log.contains(QStringLiteral("New VPN \"home\"")); }));
    setVpnConnected(added.path(), true);
    ASSERT_TRUE(waitForEvents([&] { return vpn.count() == 2; }));
    setVpnConnected(added.path(), false);
    ASSERT_TRUE(waitForEvents([&] { return vpn.count() == 3; }));
    // VPN changes must leave the device counts as they were.
    EXPECT_EQ(online.count(), 2);
    EXPECT_EQ(offline.count(), 1);
}
