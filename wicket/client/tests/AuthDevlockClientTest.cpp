#include "support/qt/SpinUntil.h"
#include "tests/WicketWorld.h"

#include <auth-devlock-client.h>

#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace WicketTest;

namespace {

class AuthDevlockClientTest : public WicketdFixture {
protected:
    /// Has the owner signal `state` and waits until the client holds it: every earlier message of the
    /// daemon has then been handled too.
    void settleOn(AuthDevlockClient &client, int state)
    {
        control(QStringLiteral("EmitStateChanged"), {state});
        ASSERT_TRUE(spinUntil([&] { return client.state() == state; }));
    }
};

} // namespace

TEST_F(AuthDevlockClientTest, StartsUndefinedAndLearnsTheDaemonsState)
{
    startDaemon(R"({"state": 1})");
    AuthDevlockClient client;
    QSignalSpy changes(&client, &AuthDevlockClient::stateChanged);
    EXPECT_EQ(client.state(), AuthDevlockClient::Undefined);
    EXPECT_TRUE(client.enabled());

    ASSERT_TRUE(spinUntil([&] { return changes.count() == 1; }));
    EXPECT_EQ(client.state(), AuthDevlockClient::Locked);
}

TEST_F(AuthDevlockClientTest, StoresTheStateAsGivenAndSignalsOnlyChanges)
{
    struct Case {
        const char *config;
        int first;     ///< the state the daemon's first answer leaves
        int signalled; ///< stateChanged emitted for it
    };
    // A first answer of Undefined changes nothing; a value outside the enumeration is kept as it is.
    for (const Case &c : {Case{R"({"state": 4})", 4, 0}, Case{R"({"state": 7})", 7, 1}}) {
        SCOPED_TRACE(c.config);
        startDaemon(c.config);
        AuthDevlockClient client;
        QSignalSpy changes(&client, &AuthDevlockClient::stateChanged);
        // QtDBus may hand a reply over after signals that came later, so wait for the answer first.
        ASSERT_TRUE(spinUntil([&] { return client.findChildren<QDBusPendingCallWatcher *>().isEmpty(); }));
        EXPECT_EQ(client.state(), c.first);
        EXPECT_EQ(changes.count(), c.signalled);

        control(QStringLiteral("EmitStateChanged"), {c.first});
        control(QStringLiteral("EmitStateChanged"), {c.first});
        settleOn(client, 0);
        EXPECT_EQ(changes.count(), c.signalled + 1);
    }
}

TEST_F(AuthDevlockClientTest, FallsBackToUndefinedWhenTheDaemonLeavesAndWaitsForItsWordOnReturn)
{
    startDaemon(R"({"state": 1})");
    AuthDevlockClient client;
    ASSERT_TRUE(spinUntil([&] { return client.state() == AuthDevlockClient::Locked; }));
    QSignalSpy changes(&client, &AuthDevlockClient::stateChanged);

    control(QStringLiteral("Leave"));
    ASSERT_TRUE(spinUntil([&] { return changes.count() == 1; }));
    EXPECT_EQ(client.state(), AuthDevlockClient::Undefined);

    control(QStringLiteral("Return"), {0u});
    settleOn(client, 2);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(AuthDevlockClientTest, SetStateAsksTheDaemonAndWaitsForItsSignal)
{
    startDaemon(R"({"methods": {"SetState": {"error": {"name": "org.freedesktop.DBus.Error.AccessDenied"}}}})");
    AuthDevlockClient client;
    ASSERT_TRUE(spinUntil([&] { return client.state() == AuthDevlockClient::Unlocked; }));

    client.setState(AuthDevlockClient::Locked);
    const auto sent = calls("SetState");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("args").as_array().at(0).as_int64(), 1);
    EXPECT_EQ(client.state(), AuthDevlockClient::Unlocked);
}

TEST(AuthDevlockClientDeathTest, EndsTheProcessWithoutASystemBus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
            AuthDevlockClient client;
        },
        testing::ExitedWithCode(1), "Cannot connect to \"ru.zyl.AuthService\"");
}
