/*
 * Tests the login-curfew method first as a built plug-in loaded through QPluginLoader, then as a
 * MethodLoginCurfew object made in the test. The second group writes options and compares the
 * returned value, what the option store holds and which calls to the daemon were recorded. The
 * store and the call record are shared by all method objects, so they are cleared before a new
 * object is made. Time comes from a field of the fixture, which lets a test step past the end of a
 * lock without waiting.
 */
#include "methodlogincurfew.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr uint PluginUid = 100001;

// The validations check compares this list in order, while the defaults check sorts both sides
// first; a new option must stand at the place the method gives it.
const QStringList OptionKeys{"ttl",          "login-schedule-days",      "login-schedule-time",
                             "login-locked", "login-temporarily-locked", "temporary-lock-timeout",
                             "user-locked"};

TEST(LoginCurfewPlugin, LoadsWithItsMetadata)
{
    QPluginLoader loader(QStringLiteral(LOGINCURFEW_PLUGIN));
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "ru.zyl.auth.logincurfew");
    EXPECT_EQ(meta.value("className").toString(), "MethodLoginCurfew");
    const QJsonObject data = meta.value("MetaData").toObject();
    EXPECT_EQ(data.value("Name").toString(), "logincurfew");
    EXPECT_EQ(data.value("Descr").toString(), "Check/set login curfew");
    EXPECT_EQ(data.value("Page").toString(), "LoginCurfew");
    EXPECT_EQ(data.value("Version").toString(), "0.0.1");
    EXPECT_EQ(data.value("Type").toString(), "implicit");
    EXPECT_EQ(data.value("Priority").toInt(), 10);

    auto *method = qobject_cast<WicketPluginInterface *>(loader.instance());
    ASSERT_NE(method, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(method->name(), "logincurfew");
    EXPECT_EQ(method->types(), 29);
    const AuthUiPages pages = method->pages();
    EXPECT_EQ(QStringList({pages.mainPage, pages.prePage, pages.infoPage}),
              QStringList({"MethodLoginCurfew", "PreMethodLoginCurfew", "LoginCurfewInfo"}));
    EXPECT_TRUE(method->defaultOptions(0).isEmpty());
    EXPECT_TRUE(method->getOptionsValidations(0).isEmpty());
    QStringList keys = method->defaultOptions(PluginUid).keys();
    keys.sort();
    QStringList expected = OptionKeys;
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(method->getOptionsValidations(PluginUid).scope(), (QHash<int, QStringList>{{7, OptionKeys}}));
}

class CurfewSetters : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { LibWicketd::BaseHandler::clearStore(); }
    void reset()
    {
        LibWicketd::BaseHandler::clearStore();
        LibWicketd::CallRecorder::clear();
        // The method calls the lambda whenever it needs the time, so assigning to now moves its
        // clock without a new object.
        method = std::make_unique<MethodLoginCurfew>([this] { return now; });
    }
    // Gives an invalid QVariant for a key that has no stored entry, even where the method has a
    // default.
    QVariant stored(const char *key) const { return method->storedOptions(PluginUid).value(QString::fromLatin1(key)); }

    QDateTime now = QDateTime::fromString("2026-12-15T12:00:00", Qt::ISODate);
    std::unique_ptr<MethodLoginCurfew> method;
};

struct SetterCase {
    const char *key;
    QVariant value;
    QVariant returned; // invalid: rejected
    QVariant stored;   // invalid: nothing stored
};

TEST_F(CurfewSetters, AcceptOnlyTheirTypes)
{
    const SetterCase cases[] = {
        {"ttl", QStringLiteral("2031.13.01"), {}, {}},
        {"ttl", QStringLiteral("unlimited"), QStringLiteral("unlimited"), {}},
        {"ttl", QStringLiteral("2031.12.31"), QStringLiteral("2031.12.31"), QStringLiteral("2031.12.31")},
        {"ttl", 20311231, {}, {}},
        {"login-schedule-days", 5, {}, {}},
        {"login-schedule-days", QStringLiteral("??"), QStringLiteral("??"), QStringLiteral("??")},
        {"login-schedule-time", QStringLiteral("9-5"), QStringLiteral("9-5"), QStringLiteral("9-5")},
        {"login-locked", true, true, true},
        {"login-locked", QStringLiteral("true"), QStringLiteral("true"), QStringLiteral("true")},
        {"login-locked", 1, {}, {}},
        {"temporary-lock-timeout", 600, {}, {}},
        {"temporary-lock-timeout", QStringLiteral("600"), QStringLiteral("600"), 600U},
        {"temporary-lock-timeout", 300U, 300U, 300U},
        {"login-temporarily-locked", 1.5, false, {}},
        {"user-locked", 0, {}, {}},
        {"no-such-key", QStringLiteral("x"), {}, {}},
    };
    for (const SetterCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        reset();
        EXPECT_EQ(method->setOption(PluginUid, c.key, c.value), c.returned);
        EXPECT_EQ(stored(c.key), c.stored);
    }
}

TEST_F(CurfewSetters, ChangesRecheckTheUserAndRepeatsDoNot)
{
    // Only the first and last writes change the outcome: true locks, "yes" still counts as locked,
    // "unlimited" is already the lifetime, and false unlocks. Four writes therefore give two
    // calls.
    method->setOption(PluginUid, "login-locked", true);
    method->setOption(PluginUid, "login-locked", QStringLiteral("yes"));
    method->setOption(PluginUid, "ttl", QStringLiteral("unlimited"));
    method->setOption(PluginUid, "login-locked", false);
    EXPECT_EQ(LibWicketd::CallRecorder::names(), (QStringList{"restartAuth", "succeed"}));
    EXPECT_EQ(stored("user-locked"), 0);
}

TEST_F(CurfewSetters, TemporaryLockRunsForTheTimeout)
{
    const qint64 start = now.toSecsSinceEpoch();
    // With a timeout of 0 a request of 1 stores no lock, and the largest request stores the
    // present second, which is already over. A request of 0 stores 0 even with a timeout of 900.
    struct {
        uint timeout;
        uint requested;
        qint64 end;
    } const cases[] = {
        {900, 1, start + 900},
        {0, 1, 0},
        {0, 4294967295U, start},
        {900, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + " " + std::to_string(c.requested));
        reset();
        method->setOptionInternal(PluginUid, "temporary-lock-timeout", c.timeout);
        LibWicketd::CallRecorder::clear();
        EXPECT_EQ(method->setOption(PluginUid, "login-temporarily-locked", c.requested), QVariant(c.end));
        EXPECT_EQ(stored("login-temporarily-locked"), QVariant(c.end));
        EXPECT_EQ(method->canSwitchToUser(PluginUid), c.end <= start);
        // The daemon is not told; the new lock counts at the next evaluation.
        EXPECT_TRUE(LibWicketd::CallRecorder::names().isEmpty());
    }

    reset();
    method->setOption(PluginUid, "login-temporarily-locked", 1U);
    EXPECT_EQ(method->getOption(PluginUid, "user-locked"), 9);
    // The lock starts at 12:00:00 and ends at 12:15:00: 899 seconds later it still holds, and one
    // second more frees the user.
    now = now.addSecs(899);
    EXPECT_FALSE(method->canSwitchToUser(PluginUid));
    now = now.addSecs(1);
    EXPECT_TRUE(method->canSwitchToUser(PluginUid));
    EXPECT_EQ(method->getOption(PluginUid, "user-locked"), 0);
}

TEST_F(CurfewSetters, DaemonLocksAndUnlocks)
{
    method->handleUserLocked(PluginUid, true, "too many attempts", 0);
    EXPECT_EQ(stored("login-locked"), true);
    // A nonzero last argument gives a temporary lock of the user's timeout, by default 900
    // seconds, and not of 5 seconds; with 0 the call above set the permanent lock.
    method->handleUserLocked(PluginUid, true, "too many attempts", 5);
    EXPECT_EQ(stored("login-temporarily-locked"), now.toSecsSinceEpoch() + 900);
    // Unlocking has to clear both locks, since either one alone would keep the user out.
    method->handleUserLocked(PluginUid, false, QString(), 0);
    EXPECT_EQ(stored("login-locked"), false);
    EXPECT_EQ(stored("login-temporarily-locked"), qint64(0));
    EXPECT_EQ(method->getOption(PluginUid, "user-locked"), 0);
}

TEST_F(CurfewSetters, EmptyLifetimeReadsAsUnlimited)
{
    method->setOptionInternal(PluginUid, "ttl", QString());
    EXPECT_EQ(method->getOption(PluginUid, "ttl"), "unlimited");
}

} // namespace
