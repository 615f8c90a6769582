#include "Compositor.h"
#include "CompositorPrivate.h"
#include "support/OverlayMounts.h"
#include "support/ScopedEnv.h"
#include "support/qt/SpinUntil.h"
#include "tests/LatchscreenWorld.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace LatchscreenTest;
using Talvor::Compositor;
using Talvor::CompositorPrivate;

namespace {

class CompositorTest : public testing::Test {
protected:
    static void SetUpTestSuite() { processSystemBus(); }

    void SetUp() override
    {
        users = std::make_unique<TestSupport::StandIn>("usermanager-standin", address(), "org.kestraneos.usermanager",
                                                       R"({"locales": {"7": "de_DE"}})");
    }

    void TearDown() override
    {
        // The compositor goes before its name does. The shared connection outlives the test, so a
        // name left registered would still be owned when the next test starts.
        compositor.reset();
        QDBusConnection::systemBus().interface()->unregisterService(CompositorName);
    }

    static std::string address() { return processSystemBus().address(); }

    Compositor &create()
    {
        compositor = std::make_unique<Compositor>();
        return *compositor;
    }

    static void dsmeControl(const QString &member, const QVariantList &arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.halvik.dsme"),
                                                           QStringLiteral("/com/halvik/dsme/request"),
                                                           QStringLiteral("ru.zyl.Talvor.StandIn.DsmeControl"), member);
        call.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    std::unique_ptr<TestSupport::StandIn> users;
    std::unique_ptr<Compositor> compositor;
};

TEST_F(CompositorTest, FollowsTheDeviceStateOfDsme)
{
    Compositor &c = create();
    EXPECT_EQ(c.dsmeState(), -1) << "nothing asks DSME before it shows up";
    QSignalSpy changes(&c, &Compositor::dsmeStateChanged);

    // Started after the compositor on purpose: the state has to come from noticing a new owner of
    // the name, not from a question asked at creation.
    auto dsme = std::make_unique<TestSupport::StandIn>("dsme-standin", address(), "com.halvik.dsme");
    ASSERT_TRUE(spinUntil([&] { return c.dsmeState() == 2; })) << "DSME's new owner is asked for its state";
    EXPECT_EQ(changes.count(), 1);

    dsmeControl(QStringLiteral("sendStateChange"), {QStringLiteral("USER")});
    dsmeControl(QStringLiteral("sendStateChange"), {QStringLiteral("ACTDEAD")});
    ASSERT_TRUE(spinUntil([&] { return c.dsmeState() == 5; }));
    EXPECT_EQ(changes.count(), 2) << "a repeated state is no change";

    // State names are matched with their case: "USER" gives 2, "user" is unknown.
    dsmeControl(QStringLiteral("sendStateChange"), {QStringLiteral("user")});
    ASSERT_TRUE(spinUntil([&] { return c.dsmeState() == -1; })) << "an unknown name gives -1";
    dsmeControl(QStringLiteral("sendStateChange"), {QStringLiteral("LOCAL")});
    ASSERT_TRUE(spinUntil([&] { return c.dsmeState() == 10; }));

    dsme->stop();
    EXPECT_TRUE(spinUntil([&] { return c.dsmeState() == -1; })) << "DSME leaving the bus";
    // The five changes are 2, 5, -1, 10 and -1 again.
    EXPECT_EQ(changes.count(), 5);
}

TEST_F(CompositorTest, PassesShutdownIndicationsOnAndAsksDsmeToShutDown)
{
    TestSupport::StandIn dsme("dsme-standin", address(), "com.halvik.dsme");
    Compositor &c = create();
    QSignalSpy shutdown(&c, &Compositor::shutdown);
    QSignalSpy batteryEmpty(&c, &Compositor::batteryEmptyShutdown);
    QSignalSpy thermal(&c, &Compositor::thermalShutdown);

    dsmeControl(QStringLiteral("sendBatteryEmpty"));
    dsmeControl(QStringLiteral("sendThermalShutdown"));
    // Sent last, so that waiting for this signal alone is enough: the other two were sent before
    // it and have arrived by then.
    dsmeControl(QStringLiteral("sendShutdown"));
    ASSERT_TRUE(spinUntil([&] { return shutdown.count() == 1; }));
    EXPECT_EQ(batteryEmpty.count(), 1);
    EXPECT_EQ(thermal.count(), 1);

    c.sendShutdownRequestToDsme();
    // The whole record is compared, so a second request would fail the test as well.
    EXPECT_EQ(members(dsme.records()), std::vector<std::string>{"req_shutdown"});
}

TEST(CompositorRotation, FollowsTheBootRotationAndTheScreensNativeOrientation)
{
    struct Row {
        const char *rotation;
        int orientation;
        int portraitRotation;
        int landscapeRotation;
    };
    // "1800" and "900" give the same as "180" and "90", so the text need not match as a whole,
    // while "45" and an empty text fall back to orientation 1. A natively landscape screen turns a
    // quarter less: 90 becomes 0, and 0 wraps round to 270.
    for (const Row &row : {Row{"", 1, 0, 270}, Row{"90", 2, 90, 0}, Row{"180", 4, 180, 90}, Row{"270", 8, 270, 180},
                           Row{"1800", 4, 180, 90}, Row{"900", 2, 90, 0}, Row{"45", 1, 0, 270}}) {
        SCOPED_TRACE(row.rotation);
        const int orientation = CompositorPrivate::orientationFromRotation(row.rotation);
        EXPECT_EQ(orientation, row.orientation);
        EXPECT_EQ(CompositorPrivate::computeDisplayRotation(orientation, false), row.portraitRotation);
        EXPECT_EQ(CompositorPrivate::computeDisplayRotation(orientation, true), row.landscapeRotation);
    }
}

TEST_F(CompositorTest, ReadsTheBootRotationAndTheLogoOfItsDataFolder)
{
    TestSupport::TempDir data;
    data.write("latchscreen/resources/logo-talvor.png", "");
    TestSupport::ScopedEnv dataDirs("XDG_DATA_DIRS", data.path().string());
    TestSupport::ScopedEnv rotation("BOOT_SCREEN_ROTATION", "180");
    // The data folder is looked up under the application's name, which is process-wide and is put
    // back at the end. The checks in between are EXPECTs, as a failing ASSERT would return before
    // that.
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("latchscreen"));

    Compositor &c = create();
    EXPECT_EQ(c.orientation(), 4);
    EXPECT_EQ(c.displayRotation(), 180) << "the offscreen screen is not natively landscape";
    EXPECT_EQ(c.logoFile(), "logo-talvor.png");
    // The same compositor finds the new file, so the logo is looked up at each call, and the
    // device's own logo wins over the general one.
    data.write("latchscreen/resources/logo-talvor-device.png", "");
    EXPECT_EQ(c.logoFile(), "logo-talvor-device.png");
    EXPECT_EQ(c.dsmeStateValue(QStringLiteral("BOOT")), 9);
    QCoreApplication::setApplicationName(name);
}

TEST_F(CompositorTest, LoadsTheLastUsersCataloguesOnEveryWriteOfTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace over /etc and /usr/share";
    TestSupport::OverlayMounts mounts;
    if (const auto refused = mounts.overlay({"/etc", "/usr/share"}); !refused.empty())
        GTEST_SKIP() << refused;
    std::filesystem::create_directories("/usr/share/translations");
    std::filesystem::copy_file(LATCHSCREEN_TEST_CATALOGUE, "/usr/share/translations/latchscreen-de.qm",
                               std::filesystem::copy_options::overwrite_existing);
    // The file is written whole, so that the comparison of its full content below does not depend
    // on the machine.
    std::ofstream("/etc/environment", std::ios::trunc) << "LANG=C\nLAST_LOGIN_UID=100000\n";
    // Translates anew at each call and so shows which catalogues are installed at that moment.
    const auto translated = [] { return QCoreApplication::translate("LatchscreenTest", "Emergency call"); };

    Compositor &c = create();
    EXPECT_EQ(c.lastLoginUID(), 100000u);
    EXPECT_EQ(translated(), "Emergency call");
    QSignalSpy changes(&c, &Compositor::lastLoginUIDChanged);

    // User 7 has the locale de_DE, which leads to latchscreen-de.qm and its "Notruf".
    c.setLastLoginUID(7);
    EXPECT_EQ(translated(), "Notruf");
    std::ifstream file("/etc/environment");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "LANG=C\nLAST_LOGIN_UID=7\n");
    c.setLastLoginUID(7);
    EXPECT_EQ(changes.count(), 2) << "an unchanged user is written and announced again";
    // One question at creation for user 100000 and one for each of the two writes of user 7. The
    // spy was made after creation, so it counts only the two writes.
    EXPECT_EQ(members(users->records()), (std::vector<std::string>{"getUserLocale", "getUserLocale", "getUserLocale"}));
    EXPECT_EQ(users->records().back().at("args").as_array().at(0).to_number<int>(), 7);

    // Reset here rather than left to TearDown, so that the translation can be checked without a
    // compositor.
    compositor.reset();
    EXPECT_EQ(translated(), "Emergency call") << "the catalogues leave with the compositor";
}

} // namespace
