#include "settingspelto.h"

#include "support/qt/SpinUntil.h"
#include "tests/PeltoWorld.h"
#include "tests/WicketWorld.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMetaEnum>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The daemon's stand-in answers for the method: the certificate list is being fetched, alice has
// counted two failures and the limit is three.
class SettingsPeltoTest : public WicketTest::WicketdFixture {
protected:
    std::string initialConfig() const override
    {
        // The daemon's keys carry the method's name as a prefix, while the settings object asks
        // without it. The single entry "." marks a list still being fetched: it is reported as
        // updating, with an empty list.
        return R"({"userOptions": {"0": {"pelto/certs": ["."], "pelto/max-attempts": 3},
                                   "1000": {"pelto/attempts": 2}}})";
    }

    void SetUp() override
    {
        if (const auto refused = PeltoTest::preparePeltoWorld(); !refused.empty())
            GTEST_SKIP() << "needs " << refused;
        WicketdFixture::SetUp();
        // A skip or a fatal failure in the base SetUp() returns only from that function, so it is
        // checked here before waiting for a daemon that may not run.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The process-wide settings client reaches a restarted daemon once it has seen its name return.
        FactorSettingsBase probe(nullptr, QStringLiteral("pelto"));
        ASSERT_TRUE(spinUntil([&] { return probe.getOption(0, QStringLiteral("max-attempts")).isValid(); }));
    }

    void emitChange(uint uid, const QString &key, const QVariant &value)
    {
        const QVariantMap params{{"type", "option-changed"}, {"uid", uid}, {"name", key}, {"value", value}};
        control("EmitPeerSignal", {QVariant::fromValue(QDBusObjectPath("/ru/zyl/AuthService/Settings")),
                                   QStringLiteral("ru.zyl.AuthService.Settings"), QStringLiteral("Factor"),
                                   QVariantList{QVariant::fromValue(QDBusVariant(QStringLiteral("pelto"))),
                                                QVariant::fromValue(QDBusVariant(params))}});
    }
};

TEST_F(SettingsPeltoTest, KeepsUpdatingUntilTheRealListArrives)
{
    SettingsPelto settings;
    EXPECT_TRUE(settings.certListIsUpdating());
    EXPECT_TRUE(settings.certList().isEmpty());
    QSignalSpy listChanged(&settings, &SettingsPelto::certListChanged);
    QSignalSpy updatingChanged(&settings, &SettingsPelto::certListIsUpdatingChanged);

    // The uid of this change does not matter: 1001 here and 0 below both reach an object whose uid
    // was never set.
    emitChange(1001, "certs", QStringList({"first"}));
    ASSERT_TRUE(spinUntil([&] { return listChanged.count() == 1; }));
    EXPECT_FALSE(settings.certListIsUpdating());
    EXPECT_EQ(settings.certList(), QStringList({"first"}));
    EXPECT_EQ(updatingChanged.count(), 1);

    // The same list again is still announced.
    emitChange(0, "certs", QStringList({"first"}));
    ASSERT_TRUE(spinUntil([&] { return listChanged.count() == 2; }));
    // The updating signal comes with the second list as well, although the first had already ended
    // the update.
    EXPECT_EQ(updatingChanged.count(), 2);
}

TEST_F(SettingsPeltoTest, ReadsAttemptsAndFollowsTheUser)
{
    SettingsPelto settings;
    EXPECT_EQ(settings.maxAttempts(), 3);
    // No uid is set yet, so the count is 0 and not alice's 2.
    EXPECT_EQ(settings.currentAttempts(), 0);

    QStringList order;
    QObject::connect(&settings, &SettingsPelto::uidChanged, [&] { order << "uid"; });
    QObject::connect(&settings, &SettingsPelto::currentAttemptsChanged, [&] { order << "attempts"; });
    settings.setUid(1000);
    EXPECT_EQ(order, QStringList({"uid", "attempts"}));
    EXPECT_EQ(settings.currentAttempts(), 2);
    // Setting the same uid again must announce nothing.
    settings.setUid(1000);
    EXPECT_EQ(order.size(), 2);

    QSignalSpy maxChanged(&settings, &SettingsPelto::maxAttemptsChanged);
    // That a change for another user is ignored cannot be waited for. The limit is therefore sent
    // after it: once that has arrived, the earlier signal has been handled too, and order must
    // still hold two entries.
    emitChange(1001, "attempts", 1);
    emitChange(1001, "max-attempts", 5);
    ASSERT_TRUE(spinUntil([&] { return maxChanged.count() == 1; }));
    EXPECT_EQ(order.size(), 2);
    emitChange(1000, "attempts", 1);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));

    // Looking the names up by number catches a renumbered enum; an unknown number gives a null
    // pointer, which fails the comparison.
    EXPECT_STREQ(QMetaEnum::fromType<SettingsPelto::ResultCode>().valueToKey(8), "TooManyAttemptsWithoutDeleted");
    EXPECT_STREQ(QMetaEnum::fromType<SettingsPelto::InputRequest>().valueToKey(1), "Connecting");
}

} // namespace
