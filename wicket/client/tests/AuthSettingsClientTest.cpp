/*
 * Tests which options the settings client loads for a selected user, how the daemon's
 * announcements change them and how its setters write them back. The usual path is to select a
 * user with setUid, then compare the client's values and signal counts with the calls the daemon
 * recorded. Announcements arrive asynchronously, so a test waits for a signal count, or calls
 * settle before it checks that nothing has changed.
 */
#include "tests/SettingsFixture.h"
#include "tests/TestHelpers.h"

#include <auth-settings-client.h>

using namespace WicketTest;

namespace {

class AuthSettingsClientTest : public SettingsFixture {
protected:
    std::string initialConfig() const override
    {
        // The options of user 100000. One flag is true and the other false, so a loaded value can
        // be told from a default in at least one of them.
        return config(R"("worker/service-factors/login": ["password"],
                         "worker/service-factors/unlock": ["password", "fingerprint"],
                         "worker/is-multi-factorable": true, "worker/is-user-settable": false,
                         "worker/disabled-factors": ["otp"], "devlock/show-notifications": true,
                         "worker/show-last-login": true, "worker/last-login-date": "2026-12-01 08:00")");
    }

    static std::vector<std::string> strings(const boost::json::value &array)
    {
        // as_array and as_string throw on another JSON type, so a wrongly typed argument fails the
        // test.
        std::vector<std::string> result;
        for (const auto &item : array.as_array())
            result.emplace_back(item.as_string());
        return result;
    }
};

} // namespace

TEST_F(AuthSettingsClientTest, ReloadsTheUsersOptionsOnAChangeOfUser)
{
    AuthSettingsClient client;
    // Already known before a user is selected, as this option does not belong to a user.
    EXPECT_TRUE(client.canSwitchToUser());
    QSignalSpy uid(&client, &AuthSettingsClient::uidChanged);
    QSignalSpy notifications(&client, &AuthSettingsClient::showNotificationsChanged);
    QSignalSpy unlock(&client, &AuthSettingsClient::unlockFactorsChanged);

    client.setUid(100000);
    EXPECT_EQ(uid.count(), 1);
    const auto many = calls("GetUserOptions");
    // Five keys travel in a single call. The notifications option is not among them and is fetched
    // with a GetUserOption call of its own.
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].at("args").as_array().at(0).to_number<std::uint64_t>(), 100000u);
    EXPECT_EQ(
        strings(many[0].at("args").as_array().at(1)),
        (std::vector<std::string>{"worker/service-factors/login", "worker/service-factors/unlock",
                                  "worker/is-multi-factorable", "worker/is-user-settable", "worker/disabled-factors"}));
    const auto one = calls("GetUserOption");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].at("args").as_array().at(1).as_string(), "devlock/show-notifications");
    EXPECT_EQ(client.unlockFactors(), (QStringList{QStringLiteral("password"), QStringLiteral("fingerprint")}));
    EXPECT_TRUE(client.isMultiFactorable());
    EXPECT_FALSE(client.isUserSettable());
    EXPECT_TRUE(client.showNotifications());
    // The list went from empty to two factors without its own signal; on a change of user,
    // uidChanged is the notice for the lists.
    EXPECT_EQ(unlock.count(), 0);

    // Leaving the user asks nothing, keeps the chosen lists and turns notifications off.
    client.setUid(0);
    EXPECT_EQ(uid.count(), 2);
    EXPECT_EQ(calls("GetUserOptions").size(), 1u);
    EXPECT_EQ(calls("GetUserOption").size(), 1u);
    EXPECT_EQ(client.unlockFactors().size(), 2);
    EXPECT_TRUE(client.hasEnabledFactor(QStringLiteral("fingerprint")));
    EXPECT_FALSE(client.showNotifications());
    // One signal came when user 100000 turned notifications on and one when uid 0 turned them off.
    EXPECT_EQ(notifications.count(), 2);

    // Setting the same uid again is ignored, so the count stays at 2.
    client.setUid(0);
    EXPECT_EQ(uid.count(), 2);
}

TEST_F(AuthSettingsClientTest, AUserWithoutStoredListsKeepsThePreviousOnes)
{
    startDaemon(
        config(R"("worker/service-factors/unlock": ["pelto"]}, "200000": {"devlock/show-notifications": false)"));
    AuthSettingsClient client;
    client.setUid(100000);
    client.setUid(200000);
    // A missing list is not treated as an empty one: the factor loaded for 100000 is still there
    // after the switch.
    EXPECT_EQ(client.unlockFactors(), QStringList{QStringLiteral("pelto")});
}

TEST_F(AuthSettingsClientTest, AppliesTheDaemonsAnnouncementsForTheSelectedUserOnly)
{
    AuthSettingsClient client;
    QSignalSpy unlock(&client, &AuthSettingsClient::unlockFactorsChanged);
    QSignalSpy multi(&client, &AuthSettingsClient::isMultiFactorableChanged);

    // Nobody selected yet: nothing applies.
    emitUserOption(0, QStringLiteral("worker/is-multi-factorable"), true);
    settle(client);
    EXPECT_FALSE(client.isMultiFactorable());

    client.setUid(100000);
    // Loading turned the flag from false to true, which counts as 1. The cases below must leave it
    // there.
    ASSERT_EQ(multi.count(), 1);
    struct Case {
        uint uid;
        const char *key;
        QVariant value;
    };
    // The first two cases name another user. The last two name the selected user, but with the
    // list of another service and an unknown key, so neither may touch the unlock list or the
    // flag.
    for (const Case &c : {
             Case{200000, "worker/service-factors/unlock", QStringList{QStringLiteral("pelto")}},
             Case{200000, "worker/is-multi-factorable", false},
             Case{100000, "worker/service-factors/bank", QStringList{QStringLiteral("pelto")}},
             Case{100000, "worker/unknown", true},
         }) {
        SCOPED_TRACE(c.key);
        emitUserOption(c.uid, QString::fromLatin1(c.key), c.value);
        settle(client);
        EXPECT_EQ(unlock.count(), 0);
        EXPECT_EQ(multi.count(), 1);
        EXPECT_EQ(client.unlockFactors().size(), 2);
    }

    emitUserOption(100000, QStringLiteral("worker/service-factors/unlock"), QStringList{QStringLiteral("pelto")});
    ASSERT_TRUE(spinUntil([&] { return unlock.count() == 1; }));
    EXPECT_EQ(client.unlockFactors(), QStringList{QStringLiteral("pelto")});
    EXPECT_TRUE(client.hasEnabledFactor(QStringLiteral("pelto")));
    // The announced list replaces the held one and is not merged into it, so a factor it leaves
    // out is no longer enabled.
    EXPECT_FALSE(client.hasEnabledFactor(QStringLiteral("fingerprint")));

    QSignalSpy notifications(&client, &AuthSettingsClient::showNotificationsChanged);
    emitUserOption(100000, QStringLiteral("devlock/show-notifications"), false);
    emitUserOption(100000, QStringLiteral("worker/is-multi-factorable"), false);
    // The notifications change was sent first, so once the second announcement has raised this
    // count to 2 the first has been handled too and needs no wait of its own.
    ASSERT_TRUE(spinUntil([&] { return multi.count() == 2; }));
    EXPECT_EQ(notifications.count(), 1);
    EXPECT_FALSE(client.showNotifications());
    EXPECT_FALSE(client.isMultiFactorable());
}

TEST_F(AuthSettingsClientTest, CanSwitchToUserIsAnnouncedEvenWhenUnchanged)
{
    AuthSettingsClient client;
    QSignalSpy changed(&client, &AuthSettingsClient::canSwitchToUserChanged);
    // The value is wrapped in a QDBusVariant so that it travels as a D-Bus variant and not as a
    // bare bool.
    emitSettingsSignal(QStringLiteral("OptionChanged"),
                       {QStringLiteral("worker/can-switch-to-user"), QVariant::fromValue(QDBusVariant(true))});
    emitSettingsSignal(QStringLiteral("OptionChanged"),
                       {QStringLiteral("worker/can-switch-to-user"), QVariant::fromValue(QDBusVariant(false))});
    // The option is true from the start, so the first announcement repeats it and only the second
    // changes it. A client that signalled only real changes would stop at 1 and this wait would
    // fail.
    ASSERT_TRUE(spinUntil([&] { return changed.count() == 2; }));
    EXPECT_FALSE(client.canSwitchToUser());
}

TEST_F(AuthSettingsClientTest, SettersWriteForTheSelectedUser)
{
    AuthSettingsClient client;
    // Gives the client the token that the recorded writes are checked for below.
    authenticate(client);
    QSignalSpy notifications(&client, &AuthSettingsClient::showNotificationsChanged);

    // Nobody selected: nothing is sent.
    client.setShowNotifications(true);
    client.setIsMultiFactorable(false);
    EXPECT_TRUE(calls("SetUserOption").empty());
    EXPECT_EQ(notifications.count(), 0);

    client.setUid(100000);
    ASSERT_TRUE(client.isMultiFactorable());
    QSignalSpy multi(&client, &AuthSettingsClient::isMultiFactorableChanged);
    client.setIsMultiFactorable(false);
    EXPECT_TRUE(client.isMultiFactorable()) << "follows the daemon's announcement only";
    // Up to here the setter has only sent the write; the held value changes when the daemon's
    // announcement is handled in the event loop.
    ASSERT_TRUE(spinUntil([&] { return multi.count() == 1; }));
    EXPECT_FALSE(client.isMultiFactorable());

    client.setShowNotifications(false);
    // Notifications differ from the flag above: the new value is held as soon as the setter
    // returns, with no announcement awaited.
    EXPECT_FALSE(client.showNotifications());
    const auto written = calls("SetUserOption");
    ASSERT_EQ(written.size(), 2u);
    // In SetUserOption the token is the argument at index 1 and the key the one at index 2.
    EXPECT_EQ(written[0].at("args").as_array().at(1).as_string(), "t0k3n");
    EXPECT_EQ(written[0].at("args").as_array().at(2).as_string(), "worker/is-multi-factorable");
    EXPECT_EQ(written[1].at("args").as_array().at(2).as_string(), "devlock/show-notifications");
}

TEST_F(AuthSettingsClientTest, ARefusedWriteKeepsTheHeldValue)
{
    AuthSettingsClient client; // not authenticated: the daemon refuses the empty token
    client.setUid(100000);
    QSignalSpy settable(&client, &AuthSettingsClient::isUserSettableChanged);
    client.setIsUserSettable(true);
    client.setShowNotifications(false);
    // Both writes reach the daemon, so the refusal is the daemon's and not a check in the client.
    EXPECT_EQ(calls("SetUserOption").size(), 2u);
    EXPECT_FALSE(client.isUserSettable());
    // The setter takes over the new value only after a successful write, so the loaded true
    // remains.
    EXPECT_TRUE(client.showNotifications());
    EXPECT_EQ(settable.count(), 0);
}

TEST_F(AuthSettingsClientTest, ReadsTheLastLoginOfAnyUser)
{
    AuthSettingsClient client;
    // No setUid came before: these two getters take the uid as an argument and do not depend on
    // the selected user.
    EXPECT_TRUE(client.showLastLogin(100000));
    EXPECT_EQ(client.lastLoginDate(100000), QStringLiteral("2026-12-01 08:00"));
    const size_t asked = calls("GetUserOption").size();
    // Zero and the largest 32-bit value, which is -1 converted to uint, both stand for no user.
    // They are answered without a call, so the number taken above must not grow.
    for (uint nobody : {0u, 4294967295u}) {
        EXPECT_FALSE(client.showLastLogin(nobody));
        EXPECT_TRUE(client.lastLoginDate(nobody).isEmpty());
    }
    EXPECT_EQ(calls("GetUserOption").size(), asked);
}

TEST_F(AuthSettingsClientTest, ADaemonThatCannotAnswerOptionsLeavesAnEmptyClient)
{
    // The option is stored as true, but GetOption is made to fail. A false below therefore shows
    // the fallback and not a stored value.
    startDaemon(R"({"options": {"worker/can-switch-to-user": true},
                    "methods": {"GetOption": {"error": {"name": "org.example.Error.Busy", "message": "busy"}}}})");
    // Created before the client, so that warnings from its construction are caught as well.
    MessageLog log;
    AuthSettingsClient client;
    EXPECT_FALSE(client.canSwitchToUser());
    EXPECT_EQ(client.factors()->rowCount(), 0);
    // Two reads failed with one warning each, and neither was repeated.
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("getOption failed: \"busy\"")), 2);
}

TEST_F(AuthSettingsClientTest, GetGivesOneClientPerProcess)
{
    AuthSettingsClient *client = AuthSettingsClient::get();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(AuthSettingsClient::get(), client);
    // Without a parent, no QObject tree deletes the shared client while others, such as
    // FactorSettingsBasePrivate, hold the pointer.
    EXPECT_EQ(client->parent(), nullptr);
    EXPECT_TRUE(client->canSwitchToUser());
}
