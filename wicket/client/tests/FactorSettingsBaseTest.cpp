/*
 * Checks how a settings object bound to one method reads, changes and follows that method's
 * options through the daemon, and how AuthSettings does the same for the last login date. Calls go
 * out as FactorMethod messages carrying a type, a name and a uid; changes come back as Factor
 * signals, which the fixture can also send itself. Reports turns each change handed on into a
 * string, so that a test can compare what arrived and in which order. Signals need the event loop,
 * so each expectation on them follows a spin.
 */
#include "support/qt/SpinUntil.h"
#include "tests/TestHelpers.h"
#include "tests/WicketWorld.h"

#include <auth-settings.h>
#include <factor-settings-base.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace WicketTest;

namespace {

/// A method's settings object as the method plug-ins derive them.
class Reports : public FactorSettingsBase {
public:
    // The method's name decides which Factor signals reach this object and where its own calls are
    // addressed.
    explicit Reports(const QString &method)
        : FactorSettingsBase(nullptr, method)
    {
    }
    void handleOptionChanged(uint uid, const QString &key, const QVariant &value) override
    {
        // A change of level to 4 for user 100000 reads "100000 'level' 4". A dash stands for an
        // invalid value, which would otherwise look the same as an empty string.
        seen
            << QStringLiteral("%1 '%2' %3").arg(uid).arg(key, value.isValid() ? value.toString() : QStringLiteral("-"));
    }
    QStringList seen;
};

// Starts the daemon with options for two users and can send Factor signals that no real change has
// caused.
class FactorSettingsBaseTest : public WicketdFixture {
protected:
    std::string initialConfig() const override
    {
        // A stored key is the method's name, a slash and the option's name: "pelto/level" is what
        // the object bound to pelto reads as "level". User 0 has an entry because AuthSettings
        // starts with that user.
        return R"({"userOptions": {"0": {"worker/last-login-date": "never"},
                                   "100000": {"worker/last-login-date": "2026-12-01", "pelto/level": 3}}})";
    }

    void emitFactor(const QString &factor, const QVariantMap &params)
    {
        control(QStringLiteral("EmitPeerSignal"),
                {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/ru/zyl/AuthService/Settings"))),
                 QStringLiteral("ru.zyl.AuthService.Settings"), QStringLiteral("Factor"),
                 QVariantList{QVariant::fromValue(QDBusVariant(factor)), QVariant::fromValue(QDBusVariant(params))}});
    }

    static QVariantMap change(const QVariantMap &entries)
    {
        // The entries are merged over the type, so an entry named "type" would replace
        // "option-changed".
        QVariantMap params{{QStringLiteral("type"), QStringLiteral("option-changed")}};
        params.insert(entries);
        return params;
    }
};

} // namespace

TEST_F(FactorSettingsBaseTest, HandsTheBoundMethodsOptionChangesOn)
{
    Reports pelto(QStringLiteral("pelto"));
    // Of five signals only the last two may be handed on. This one names another method, the next
    // has another type, and the third has no type at all.
    emitFactor(QStringLiteral("worker"), change({{QStringLiteral("uid"), 100000u}}));
    emitFactor(QStringLiteral("pelto"), {{QStringLiteral("type"), QStringLiteral("action")}});
    emitFactor(QStringLiteral("pelto"), {});
    // A change without uid, name and value is still handed on, as user 0, an empty key and an
    // invalid value: "0 '' -".
    emitFactor(QStringLiteral("pelto"), change({}));
    emitFactor(QStringLiteral("pelto"), change({{QStringLiteral("uid"), 100000u},
                                                {QStringLiteral("name"), QStringLiteral("level")},
                                                {QStringLiteral("value"), 4}}));
    // The complete change was sent last, so once it has arrived the three unwanted signals before
    // it have had their turn.
    ASSERT_TRUE(spinUntil([&] { return pelto.seen.size() == 2; })) << pelto.seen.join(", ").toStdString();
    EXPECT_EQ(pelto.seen, (QStringList{QStringLiteral("0 '' -"), QStringLiteral("100000 'level' 4")}));
}

TEST_F(FactorSettingsBaseTest, ReadsChangesAndActsThroughTheMethod)
{
    Reports pelto(QStringLiteral("pelto"));
    // Reads the stored "pelto/level" of this user; the call waits for the daemon's answer, so no
    // spin is needed.
    EXPECT_EQ(pelto.getOption(100000, QStringLiteral("level")).toInt(), 3);

    // An accepted change comes back as the method's report.
    pelto.setOption(100000, QStringLiteral("level"), 5);
    ASSERT_TRUE(spinUntil([&] { return pelto.seen.size() == 1; }));
    EXPECT_EQ(pelto.seen.at(0), QStringLiteral("100000 'level' 5"));
    // Asks the daemon again, to show that the change was stored there and not just reported.
    EXPECT_EQ(pelto.getOption(100000, QStringLiteral("level")).toInt(), 5);

    QVariant answer;
    bool answered = false;
    // The callback writes to local variables by reference, so the test has to wait for it before
    // it leaves this scope.
    pelto.doAction(100000, QStringLiteral("reset"), {{QStringLiteral("hard"), true}}, [&](const QVariant &value) {
        answer = value;
        answered = true;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    // A map inside a D-Bus reply can arrive still packed as a QDBusArgument; the cast unpacks it.
    // The answer holds the message that was sent, so its fields can be checked here.
    const QVariantMap sent = qdbus_cast<QVariantMap>(answer);
    EXPECT_EQ(sent.value(QStringLiteral("type")), QVariant(QStringLiteral("action")));
    EXPECT_EQ(sent.value(QStringLiteral("name")), QVariant(QStringLiteral("reset")));
    // Argument 1 of FactorMethod is the name of the method addressed.
    EXPECT_EQ(calls("FactorMethod").back().at("args").as_array().at(1).as_string(), "pelto");
}

TEST_F(FactorSettingsBaseTest, AFailedCallGivesAnInvalidValue)
{
    // Every FactorMethod call now ends in an error, for the waiting calls and the one with a
    // callback alike.
    startDaemon(R"({"methods": {"FactorMethod": {"error": {"name": "org.example.Error.Busy", "message": "busy"}}}})");
    MessageLog log;
    Reports pelto(QStringLiteral("pelto"));
    EXPECT_FALSE(pelto.getOption(100000, QStringLiteral("level")).isValid());
    bool answered = false;
    // The callback must run on an error as well, or whoever waits for it would wait for good.
    pelto.doAction(100000, QStringLiteral("reset"), {}, [&](const QVariant &value) {
        EXPECT_FALSE(value.isValid());
        answered = true;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    AuthSettings settings;
    EXPECT_TRUE(settings.lastLoginDate().isEmpty());
    // The two waiting calls, getOption() and lastLoginDate(), log one warning each; doAction()
    // does not go through factorMethodWait and adds none.
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("factorMethodWait failed: \"busy\"")), 2);
}

TEST_F(FactorSettingsBaseTest, AuthSettingsFollowsItsUsersLastLogin)
{
    AuthSettings settings;
    // No user has been set yet, so this is the entry of user 0.
    EXPECT_EQ(settings.lastLoginDate(), QStringLiteral("never"));
    QStringList order;
    QObject::connect(&settings, &AuthSettings::uidChanged, [&] { order << QStringLiteral("uid"); });
    QObject::connect(&settings, &AuthSettings::lastLoginDateChanged, [&] { order << QStringLiteral("date"); });
    settings.setUid(100000);
    // Setting the same user again must announce nothing, so the two signals expected below both
    // come from the first call.
    settings.setUid(100000);
    EXPECT_EQ(order, (QStringList{QStringLiteral("uid"), QStringLiteral("date")}));
    const size_t before = calls("FactorMethod").size();
    EXPECT_EQ(settings.lastLoginDate(), QStringLiteral("2026-12-01"));
    EXPECT_EQ(settings.lastLoginDate(), QStringLiteral("2026-12-01"));
    const auto sent = calls("FactorMethod");
    // The date is not cached: two reads make two calls.
    ASSERT_EQ(sent.size(), before + 2);
    const auto &args = sent.back().at("args").as_array();
    EXPECT_EQ(args.at(1).as_string(), "worker");
    EXPECT_EQ(args.at(2).at("type").as_string(), "get-option");
    EXPECT_EQ(args.at(2).at("name").as_string(), "last-login-date");
    // The JSON number may be held as signed or unsigned; to_number converts either and throws if
    // the value does not fit.
    EXPECT_EQ(args.at(2).at("uid").to_number<std::uint64_t>(), 100000u);

    // Reports for another user or another option go unnoticed; its own comes once.
    order.clear();
    // Bound to the same method, this object reports all three signals, including those
    // AuthSettings ignores, and so tells when they have all arrived.
    Reports marker(QStringLiteral("worker"));
    // The first differs in the user and the second in the option, so only the third may announce a
    // new date.
    for (const auto &[uid, key] : {std::pair{200000u, "last-login-date"}, std::pair{100000u, "show-last-login"},
                                   std::pair{100000u, "last-login-date"}})
        emitFactor(QStringLiteral("worker"), change({{QStringLiteral("uid"), uid},
                                                     {QStringLiteral("name"), QString::fromLatin1(key)},
                                                     {QStringLiteral("value"), QStringLiteral("2026-12-17")}}));
    ASSERT_TRUE(spinUntil([&] { return marker.seen.size() == 3; }));
    EXPECT_EQ(order, QStringList{QStringLiteral("date")});
}
