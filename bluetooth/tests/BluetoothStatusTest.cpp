#include "BluetoothStatus.h"
#include "BluezSession.h"

#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace BluetoothTests {
namespace {

const QString Adapter = QStringLiteral("hci0");
const QString AdapterPath = QStringLiteral("/org/bluez/hci0");

class BluetoothStatusTest : public testing::Test {
protected:
    void SetUp() override { m_session.startBluez(); }
    void TearDown() override { m_session.stopBluez(); }

    BluezSession &m_session = BluezSession::get();
};

TEST_F(BluetoothStatusTest, ReportsNothingWithoutAnAdapter)
{
    BluetoothStatus status;
    QCoreApplication::processEvents();

    EXPECT_FALSE(status.powered());
    EXPECT_FALSE(status.property("enabled").toBool());
    EXPECT_FALSE(status.connected());
    EXPECT_EQ(status.path(), QStringLiteral("system_settings/connectivity/bluetooth/enable_switch"));
    EXPECT_TRUE(status.connectedDeviceNames().isEmpty());
}

TEST_F(BluetoothStatusTest, PoweringOnSignalsPoweredOnceAndConnectedNotAtAll)
{
    m_session.addAdapter(Adapter);
    m_session.setProperty(AdapterPath, AdapterInterface, QStringLiteral("Powered"), false);
    BluetoothStatus status;
    QSignalSpy powered(&status, &BluetoothStatus::poweredChanged);
    QSignalSpy connected(&status, &BluetoothStatus::connectedChanged);

    m_session.setProperty(AdapterPath, AdapterInterface, QStringLiteral("Powered"), true);

    ASSERT_TRUE(spinUntil([&] { return status.powered(); }));
    EXPECT_TRUE(status.property("enabled").toBool());
    // Both the adapter's own change and its becoming usable must have arrived.
    QCoreApplication::processEvents();
    EXPECT_EQ(powered.count(), 1);
    EXPECT_EQ(connected.count(), 0);
}

TEST_F(BluetoothStatusTest, FollowsDeviceNamesOnlyOnceTheyAreRead)
{
    m_session.addAdapter(Adapter);
    m_session.addDevice(Adapter, QStringLiteral("11:11:11:11:11:11"), QStringLiteral("Watch"));
    m_session.addDevice(Adapter, QStringLiteral("22:22:22:22:22:22"), QStringLiteral("Headset"));
    m_session.addDevice(Adapter, QStringLiteral("33:33:33:33:33:33"), QStringLiteral("Speaker"));
    BluetoothStatus status(500, nullptr);
    QSignalSpy names(&status, &BluetoothStatus::connectedDeviceNamesChanged);
    ASSERT_TRUE(spinUntil([&] { return status.powered(); }));

    m_session.connectDevice(Adapter, QStringLiteral("33:33:33:33:33:33"));
    ASSERT_TRUE(spinUntil([&] { return status.connected(); }));
    EXPECT_EQ(names.count(), 0);

    EXPECT_EQ(status.connectedDeviceNames(), QStringList{QStringLiteral("Speaker")});
    EXPECT_EQ(names.count(), 0);

    // Connected in the reverse of their path order, within one delay.
    m_session.connectDevice(Adapter, QStringLiteral("22:22:22:22:22:22"));
    m_session.connectDevice(Adapter, QStringLiteral("11:11:11:11:11:11"));
    // However slowly this process reads the bus, both changes reach the status before its delay can
    // end: the daemon's answer on the status's own connection comes behind them, and posted events
    // are delivered without the timer.
    const QDBusMessage ping = QDBusConnection::systemBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage) << ping.errorMessage().toStdString();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(spinUntil([&] { return names.count() >= 1; }));
    EXPECT_EQ(status.connectedDeviceNames(),
              (QStringList{QStringLiteral("Watch"), QStringLiteral("Headset"), QStringLiteral("Speaker")}));
    EXPECT_EQ(names.count(), 1);

    // Powering off drops the names at once, with no gathering delay.
    m_session.setProperty(AdapterPath, AdapterInterface, QStringLiteral("Powered"), false);
    ASSERT_TRUE(spinUntil([&] { return !status.powered(); }));
    EXPECT_EQ(names.count(), 2);
    EXPECT_TRUE(status.connectedDeviceNames().isEmpty());
    EXPECT_FALSE(status.connected());
}

} // namespace
} // namespace BluetoothTests
