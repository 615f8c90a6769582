#include "connman-qt5/NetworkManager.h"
#include "connman-qt5/VpnConnection.h"
#include "connman-qt5/VpnManager.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

bool waitForEvents(const std::function<bool()> &predicate)
{
    return TestSupport::waitFor([&] {
        // Without this, queued D-Bus messages would not be delivered and the predicate could not
        // become true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return predicate();
    });
}

/// The client library on its own connection to a private system bus, against the connection-manager
/// stand-in, which the test starts and stops.
class ConnmanQt : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        bus =
            QDBusConnection::connectToBus(QString::fromStdString(systemBus().address()), QStringLiteral("connman-qt"));
        ASSERT_TRUE(bus.isConnected());
    }

    void TearDown() override
    {
        connman.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("connman-qt"));
        PrivateBusTest::TearDown();
    }

    void startConnman(const std::string &config)
    {
        connman =
            std::make_unique<TestSupport::StandIn>("connman-standin", systemBus().address(), "net.connman", config);
    }

    void control(const QString &method, const QVariant &first, const QVariant &second = QVariant())
    {
        QDBusInterface control(QStringLiteral("net.connman"), QStringLiteral("/"),
                               QStringLiteral("ru.zyl.Talvor.StandIn.ConnmanControl"), bus);
        // An invalid second variant means the method takes one argument, as AddVpn does;
        // SetVpnConnected passes two.
        const QDBusMessage reply = second.isValid() ? control.call(method, first, second) : control.call(method, first);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // QDBusConnection has no default constructor, so an unconnected one holds the place until
    // SetUp assigns the real one.
    QDBusConnection bus{QString()};
    std::unique_ptr<TestSupport::StandIn> connman;
};

QStringList names(const QVector<VpnConnection *> &connections)
{
    QStringList result;
    for (const VpnConnection *connection : connections)
        result.append(connection->name());
    // Sorted so that comparisons do not depend on path order: "office", "lab" becomes "lab",
    // "office".
    result.sort();
    return result;
}

} // namespace

TEST_F(ConnmanQt, StateIsReadAtOnceAndFollowsTheServiceComingAndGoing)
{
    NetworkManager absent(bus);
    // No service runs yet, so the constructor's read fails and leaves the state empty rather than
    // "offline".
    EXPECT_EQ(absent.state(), QString());
    QSignalSpy changes(&absent, &NetworkManager::stateChanged);

    startConnman(R"({"state": "idle"})");
    ASSERT_TRUE(waitForEvents([&] { return absent.state() == QStringLiteral("idle"); }));
    NetworkManager present(bus);
    // Checked without processing events, which shows that the constructor itself read the state.
    EXPECT_EQ(present.state(), QStringLiteral("idle"));

    connman.reset();
    ASSERT_TRUE(waitForEvents([&] { return absent.state() == QStringLiteral("offline"); }));
    // One signal for "idle" when the service appeared and one for "offline" when it went.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ConnmanQt, VpnListIsPopulatedLookedUpByPathAndReadAnewWhenTheServiceReturns)
{
    startConnman(R"({"vpns": ["office", "lab"]})");
    VpnManager manager(bus);
    // The spy is attached in time although the fetch has begun, because the reply is handled only
    // once events are processed.
    QSignalSpy populated(&manager, &VpnManager::populatedChanged);
    ASSERT_TRUE(waitForEvents([&] { return populated.count() == 1; }));
    EXPECT_EQ(names(manager.connections()), (QStringList{"lab", "office"}));
    VpnConnection *office = manager.connection(QStringLiteral("/net/connman/vpn/connection/vpn0"));
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->name(), QStringLiteral("office"));
    EXPECT_EQ(manager.connection(QStringLiteral("/net/connman/vpn/connection/none")), nullptr);

    // Only a real change of the connected property is reported.
    QSignalSpy connectedChanged(office, &VpnConnection::connectedChanged);
    control(QStringLiteral("SetVpnConnected"), QVariant::fromValue(QDBusObjectPath("/net/connman/vpn/connection/vpn0")),
            true);
    control(QStringLiteral("SetVpnConnected"), QVariant::fromValue(QDBusObjectPath("/net/connman/vpn/connection/vpn0")),
            true);
    control(QStringLiteral("SetVpnConnected"), QVariant::fromValue(QDBusObjectPath("/net/connman/vpn/connection/vpn0")),
            false);
    // The connection starts down, so true, true, false gives two signals: up, nothing, down.
    ASSERT_TRUE(waitForEvents([&] { return connectedChanged.count() == 2; }));

    // The spy must exist before the request, or the addition could go uncounted.
    QSignalSpy added(&manager, &VpnManager::connectionAdded);
    control(QStringLiteral("AddVpn"), QStringLiteral("home"));
    ASSERT_TRUE(waitForEvents([&] { return added.count() == 1; }));
    EXPECT_EQ(manager.connection(added.at(0).at(0).toString())->name(), QStringLiteral("home"));

    // A restarted service knows only its configured connections.
    connman.reset();
    // The service's loss clears the list and counts as the second populatedChanged. It also
    // deletes the object behind `office`, which must not be used from here on.
    ASSERT_TRUE(waitForEvents([&] { return populated.count() == 2; }));
    EXPECT_TRUE(manager.connections().isEmpty());
    startConnman(R"({"vpns": ["office"]})");
    ASSERT_TRUE(waitForEvents([&] { return populated.count() == 3; }));
    // "home" was added at run time and "lab" is not configured this time, so neither may survive
    // from the earlier list.
    EXPECT_EQ(names(manager.connections()), QStringList{"office"});
}
