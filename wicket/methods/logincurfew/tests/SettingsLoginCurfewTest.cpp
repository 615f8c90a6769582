#include "settingslogincurfew.h"

#include <factor-settings-base.h>

#include "support/qt/SpinUntil.h"
#include "tests/WicketWorld.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr uint User = 100000;

// The daemon's stand-in keeps the method's options of user 100000.
class SettingsLoginCurfewTest : public WicketTest::WicketdFixture {
protected:
    std::string initialConfig() const override
    {
        // Each key is the method's name, a slash and the option. The code 7 is given here and not
        // worked out from the schedule, so the time of day at which the test runs does not matter.
        return R"({"userOptions": {"100000": {
                    "logincurfew/ttl": "2031.12.31",
                    "logincurfew/login-schedule-days": "Mo,Tu",
                    "logincurfew/login-schedule-time": "09:00-18:00",
                    "logincurfew/login-locked": false,
                    "logincurfew/login-temporarily-locked": 1900000000,
                    "logincurfew/user-locked": 7,
                    "logincurfew/temporary-lock-timeout": 600}}})";
    }

    // The process-wide settings client reaches a restarted daemon once it has seen the daemon's name
    // come back.
    void SetUp() override
    {
        WicketdFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FactorSettingsBase probe(nullptr, QStringLiteral("logincurfew"));
        ASSERT_TRUE(spinUntil([&] { return probe.getOption(User, QStringLiteral("ttl")).isValid(); }));
    }

    // Sends a report directly, with no write before it, so it can name a user or a key that the
    // settings object has to ignore.
    void emitChange(uint uid, const QString &key, const QVariant &value)
    {
        const QVariantMap params{{"type", "option-changed"}, {"uid", uid}, {"name", key}, {"value", value}};
        control("EmitPeerSignal", {QVariant::fromValue(QDBusObjectPath("/ru/zyl/AuthService/Settings")),
                                   QStringLiteral("ru.zyl.AuthService.Settings"), QStringLiteral("Factor"),
                                   QVariantList{QVariant::fromValue(QDBusVariant(QStringLiteral("logincurfew"))),
                                                QVariant::fromValue(QDBusVariant(params))}});
    }
};

TEST_F(SettingsLoginCurfewTest, ShowsTheUsersOptions)
{
    SettingsLoginCurfew settings;
    // The probe in SetUp has already made calls, so the test counts from here: seven options give
    // seven more.
    const size_t before = calls("FactorMethod").size();
    QSignalSpy uidChanged(&settings, &SettingsLoginCurfew::uidChanged);
    settings.setUid(User);
    EXPECT_EQ(settings.timeToLive(), "2031.12.31");
    EXPECT_EQ(settings.loginScheduleDays(), "Mo,Tu");
    EXPECT_EQ(settings.loginScheduleTime(), "09:00-18:00");
    EXPECT_FALSE(settings.loginLocked());
    EXPECT_EQ(settings.loginLockedTill(), 1900000000);
    EXPECT_EQ(settings.loginLockReason(), SettingsLoginCurfew::TimeLocked);
    EXPECT_EQ(settings.tempLockTimeout(), 600U);
    EXPECT_TRUE(settings.workingHoursSet());
    EXPECT_EQ(uidChanged.count(), 1);
    EXPECT_EQ(calls("FactorMethod").size(), before + 7);

    settings.setUid(User);
    EXPECT_EQ(uidChanged.count(), 1);
    EXPECT_EQ(calls("FactorMethod").size(), before + 7);

    EXPECT_STREQ(QMetaEnum::fromType<SettingsLoginCurfew::ResultCode>().valueToKey(9), "UserTempLocked");
}

TEST_F(SettingsLoginCurfewTest, QmlReadsTheObjectAndItsEnumerations)
{
    // Has to come before the component is given its text, or the import finds no module.
    qmlRegisterType<SettingsLoginCurfew>("LoginCurfewTest", 1, 0, "SettingsLoginCurfew");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(import QtQml 2.0
                         import LoginCurfewTest 1.0
                         SettingsLoginCurfew {
                             uid: 100000
                             property bool timeLocked: loginLockReason === SettingsLoginCurfew.TimeLocked
                             property int wait: SettingsLoginCurfew.WaitPlease
                         })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("loginScheduleDays").toString(), "Mo,Tu");
    EXPECT_TRUE(object->property("timeLocked").toBool());
    EXPECT_EQ(object->property("wait").toInt(), 0);
}

TEST_F(SettingsLoginCurfewTest, WritesShowOnceTheDaemonReportsThem)
{
    SettingsLoginCurfew settings;
    settings.setUid(User);
    QSignalSpy locked(&settings, &SettingsLoginCurfew::loginLockedChanged);
    QSignalSpy days(&settings, &SettingsLoginCurfew::loginScheduleDaysChanged);

    // Reports of another user or of an unknown option go unnoticed.
    emitChange(User + 1, "login-schedule-days", "Mo");
    emitChange(User, "login-schedule-day", "Mo");
    // Sent after the two foreign reports, so once this change arrives they have been delivered
    // too, and the count of 0 below means they were ignored.
    settings.setLoginLocked(true);
    // Read before any report is awaited, which shows that the setter does not change the property
    // itself.
    EXPECT_FALSE(settings.loginLocked());
    ASSERT_TRUE(spinUntil([&] { return locked.count() == 1; }));
    EXPECT_TRUE(settings.loginLocked());
    EXPECT_EQ(days.count(), 0);
    EXPECT_EQ(settings.loginScheduleDays(), "Mo,Tu");
    // The write is the last call: the report carries the new value, so no fetch follows it.
    EXPECT_EQ(calls("FactorMethod").back().at("args").as_array().at(2).at("type").as_string(), "set-option");
}

TEST_F(SettingsLoginCurfewTest, WorkingHoursFollowDaysAndWindow)
{
    // Hours count as set when a day tag is missing or a real window is given. An empty window and
    // "00:00-00:00" both mean no window, and lower-case tags do not match, so the last row counts
    // as missing days.
    const struct {
        const char *days;
        const char *time;
        bool set;
    } cases[] = {
        {"Mo,Tu,We,Th,Fr,Sa,Su", "00:00-00:00", false},
        {"Mo,Tu,We,Th,Fr,Sa", "00:00-00:00", true},
        {"Mo,Tu,We,Th,Fr,Sa,Su", "08:00-17:00", true},
        {"Mo,Tu,We,Th,Fr,Sa,Su", "", false},
        {"mo,tu,we,th,fr,sa,su", "", true},
    };
    SettingsLoginCurfew settings;
    settings.setUid(User);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.days) + " " + c.time);
        settings.setLoginScheduleDays(c.days);
        settings.setLoginScheduleTime(c.time);
        // Days and time are written separately, and the result depends on both, so waiting for one
        // alone could judge a half-applied row.
        ASSERT_TRUE(spinUntil(
            [&] { return settings.loginScheduleDays() == c.days && settings.loginScheduleTime() == c.time; }));
        EXPECT_EQ(settings.workingHoursSet(), c.set);
    }
}

} // namespace
