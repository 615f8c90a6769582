// The login curfew as the daemon runs it: the daemon's stand-in loads the built plug-in, and the
// client library reaches it over the daemon's peer socket.
#include "settingslogincurfew.h"

#include <factor-settings-base.h>
#include <wicket-client.h>

#include "support/TempDir.h"
#include "support/qt/SpinUntil.h"
#include "tests/WicketWorld.h"

#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace HostedCurfew {
namespace {

constexpr uint User = 100000;

// "hh:mm-hh:mm" from `from` to `to` minutes after the present time of day.
QString windowAround(int from, int to)
{
    const QTime now = QTime::currentTime();
    return now.addSecs(from * 60).toString(QStringLiteral("hh:mm")) + QLatin1Char('-') +
           now.addSecs(to * 60).toString(QStringLiteral("hh:mm"));
}

class HostedCurfewTest : public WicketTest::WicketdFixture {
protected:
    HostedCurfewTest()
    {
        // A folder of its own, so that only this method decides.
        std::filesystem::create_symlink(LOGINCURFEW_PLUGIN, plugins / "liblogincurfew.so");
    }

    std::string initialConfig() const override { return R"({"plugins": ")" + plugins.path().string() + R"("})"; }

    void SetUp() override
    {
        WicketdFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        method = std::make_unique<FactorSettingsBase>(nullptr, QStringLiteral("logincurfew"));
        ASSERT_TRUE(spinUntil([&] { return option("ttl").isValid(); }));
    }

    QVariant option(const QString &key) const { return method->getOption(User, key); }

    TestSupport::TempDir plugins{"wicketd-plugins"};
    // Made once the daemon serves: the library's connection needs it.
    std::unique_ptr<FactorSettingsBase> method;
};

TEST_F(HostedCurfewTest, SettingsReadAndWriteTheMethodsOptions)
{
    SettingsLoginCurfew settings;
    settings.setUid(User);
    EXPECT_EQ(settings.timeToLive(), "unlimited");
    EXPECT_EQ(settings.loginScheduleDays(), "Mo,Tu,We,Th,Fr,Sa,Su");
    EXPECT_EQ(settings.loginScheduleTime(), "00:00-00:00");
    EXPECT_EQ(settings.tempLockTimeout(), 900U);
    EXPECT_EQ(settings.loginLockReason(), SettingsLoginCurfew::Success);
    EXPECT_FALSE(settings.workingHoursSet());

    // The method refuses an impossible date; the later change shows that the refusal came first.
    settings.setTimeToLive(QStringLiteral("2031.13.01"));
    settings.setLoginScheduleTime(QStringLiteral("09:00-18:00"));
    ASSERT_TRUE(spinUntil([&] { return settings.loginScheduleTime() == "09:00-18:00"; }));
    EXPECT_TRUE(settings.workingHoursSet());
    EXPECT_EQ(settings.timeToLive(), "unlimited");
    EXPECT_EQ(option("ttl").toString(), "unlimited");

    // An unsigned 1 starts a temporary lock of the user's timeout, reported as its end.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    method->setOption(User, QStringLiteral("login-temporarily-locked"), QVariant(uint(1)));
    ASSERT_TRUE(spinUntil([&] { return settings.loginLockedTill() != 0; }));
    EXPECT_GE(settings.loginLockedTill(), before + 900);
    EXPECT_LE(settings.loginLockedTill(), QDateTime::currentSecsSinceEpoch() + 900);
}

TEST_F(HostedCurfewTest, AuthenticationPassesOnlyWhenTheMethodAllows)
{
    // Each step keeps the options of the steps before it.
    const struct {
        const char *key;
        QVariant value;
        const char *refusal;
    } steps[] = {
        {"login-schedule-time", windowAround(120, 180), "TimeLocked"},
        {"login-schedule-time", windowAround(-60, 60), nullptr},
        {"login-temporarily-locked", QVariant(uint(1)), "UserTempLocked"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.key) + " " + step.value.toString().toStdString());
        const QVariant was = option(step.key);
        method->setOption(User, step.key, step.value);
        ASSERT_TRUE(spinUntil([&] { return option(step.key) != was; }));

        WicketClient client;
        QSignalSpy discredited(&client, &WicketClient::discredit);
        client.authenticate(QStringLiteral("login"), {{QStringLiteral("uid"), User}});
        if (!step.refusal) {
            ASSERT_TRUE(spinUntil([&] { return client.authenticated(); }));
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return discredited.count() == 1; }));
        EXPECT_FALSE(client.authenticated());
        EXPECT_NE(daemon->log().find(std::string("logincurfew refused user 100000: ") + step.refusal),
                  std::string::npos)
            << daemon->log();
    }
}

} // namespace
} // namespace HostedCurfew
