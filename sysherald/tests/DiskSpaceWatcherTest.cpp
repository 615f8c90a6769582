#include "DiskSpaceWatcher.h"
#include "MessageLog.h"
#include "SystemDiskQuota.h"
#include "support/qt/SpinUntil.h"
#include "tests/SysheraldWorld.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <cerrno>
#include <gtest/gtest.h>
#include <tuvonotifications-qt5/notification.h>
#include <unistd.h>

namespace {

using SysheraldTest::hint;
using SysheraldTest::NotifierTest;

/// File systems as the test sets them up: "/" on device 8:1 with the quota the test gives, "/home"
/// without device numbers or quota support unless told otherwise.
class TestDiskQuota final : public IDiskQuota {
public:
    int userQuota(const QString &path, uint, Usage &usage) const override
    {
        // A figure in quotas wins over an error for the same path, so a test must remove the
        // figure before its error shows. A path in neither map answers ENOSYS, the case of a file
        // system without quota support.
        if (!quotas.contains(path))
            return errors.value(path, ENOSYS);
        usage = quotas.value(path);
        return 0;
    }
    std::optional<MajorMinorPair> deviceNumbers(const QString &path) const override
    {
        if (!devices.contains(path))
            return std::nullopt;
        return devices.value(path);
    }

    QMap<QString, Usage> quotas;
    QMap<QString, int> errors;
    QMap<QString, MajorMinorPair> devices{{QStringLiteral("/"), MajorMinorPair(8, 1)}};
};

class DiskSpaceWatcherTest : public NotifierTest {
protected:
    void SetUp() override
    {
        NotifierTest::SetUp();
        monitor = source("com.halvik.diskmonitor");
        quotaRelay = source("com.system.quota");
    }

    /// A watcher whose start check has run.
    void start()
    {
        // On a second start the new watcher is built before the assignment destroys the old one,
        // so both exist for a moment.
        watcher = std::make_unique<DiskSpaceWatcher>(nullptr, quota);
        QCoreApplication::processEvents();
    }

    void diskState(const char *path, int state)
    {
        emitFrom(QStringLiteral("com.halvik.diskmonitor"), QStringLiteral("/com/halvik/diskmonitor/signal"),
                 QStringLiteral("com.halvik.diskmonitor.signal"), QStringLiteral("disk_space_state_ind"),
                 {QString::fromLatin1(path), state});
    }

    void quotaWarning(uint type, qulonglong id, uint warning, uint major = 8, uint minor = 1)
    {
        // The C++ types decide the D-Bus signature: uint goes out as a 32-bit and qulonglong as a
        // 64-bit unsigned value. Changing one of them changes the signal's signature.
        emitFrom(QStringLiteral("com.system.quota"), QStringLiteral("/"), QStringLiteral("com.system.quota.warning"),
                 QStringLiteral("warning"), {type, id, warning, major, minor, qulonglong(0)});
    }

    std::size_t closes() const { return calls("CloseNotification").size(); }
    void waitForCloses(std::size_t count) const
    {
        // A failed ASSERT leaves only this helper; the calling test runs on, already marked as
        // failed.
        ASSERT_TRUE(spinUntil([&] { return closes() >= count; }));
    }

    const qulonglong user = ::getuid();
    // Shared with the watcher, so a test can change the figures between two starts.
    std::shared_ptr<TestDiskQuota> quota = std::make_shared<TestDiskQuota>();
    std::unique_ptr<TestSupport::StandIn> monitor, quotaRelay;
    std::unique_ptr<DiskSpaceWatcher> watcher;
};

TEST_F(DiskSpaceWatcherTest, OneNotificationStaysWhileAnyPathIsLowAndOneOfAnEarlierRunIsClosedAtStart)
{
    // Plays the leftover of an earlier run: published under the watcher's category before any
    // watcher exists. It takes the first Notify call, so the watcher's own notification is the
    // second.
    Notification earlier;
    earlier.setCategory(QStringLiteral("x-vinta.glimmark.diskspace"));
    earlier.publish();
    start();
    waitForCloses(1);
    // After publish(), replacesId() holds the id the server gave, which is the one the watcher has
    // to close.
    EXPECT_EQ(calls("CloseNotification")[0].at("args").as_array().at(0), earlier.replacesId());

    diskState("/", 1);
    const auto notifies = waitForCalls("Notify", 2);
    const auto &notify = notifies[1];
    EXPECT_EQ(hint(notify, "category"), "x-vinta.glimmark.diskspace");
    // 2 is the critical level of the desktop notification specification.
    EXPECT_EQ(hint(notify, "urgency"), 2);
    EXPECT_EQ(hint(notify, "x-tuvo-user-removable"), false);
    EXPECT_EQ(hint(notify, "x-tuvo-preview-summary"), "Storage almost full");
    // Argument 5 of Notify is the action list, made of pairs of key and label.
    EXPECT_EQ(notify.at("args").as_array().at(5), boost::json::array({"default", "default"}));
    EXPECT_TRUE(hint(notify, "x-tuvo-remote-action-default")
                    .as_string()
                    .starts_with("com.vinta.settings /com/vinta/settings/ui com.vinta.settings.ui showPage "));

    // "/home" turns low before "/" clears, so at least one path stays low until the last signal.
    // The single close must therefore come from "/home" clearing, and the Notify total of 2 shows
    // that the second low path added no notification.
    diskState("/home", 1);
    diskState("/", 0);
    // The disk monitor's "undefined" clears like "normal".
    diskState("/home", -1);
    waitForCloses(2);
    EXPECT_EQ(calls("CloseNotification")[1].at("args").as_array().at(0), 2);
    EXPECT_EQ(calls("Notify").size(), 2u);
}

TEST_F(DiskSpaceWatcherTest, OnlyTheUsersBlockQuotaOnAWatchedDeviceCountsAndAPathClearsWhenBothCausesEnd)
{
    start();
    // "/" gets two causes, the quota from this warning and the disk monitor below. Warning 10 ends
    // only the quota cause, and "/home" going low and normal again forces updates while "/" still
    // has the other.
    quotaWarning(0, user, 6);
    waitForCalls("Notify", 1);
    diskState("/", 1);
    quotaWarning(0, user, 10);
    diskState("/home", 1);
    diskState("/home", 0);
    // "/" is still low for the disk monitor: nothing closed yet.
    quotaWarning(0, user + 1, 6);
    // This and its neighbours each differ from the counting warning in one value: the user, the
    // quota type, the device 8:2 or the warning 7. Had one of them been taken as a cause, "/"
    // would stay low after the disk monitor's 0 and the awaited close would never come.
    quotaWarning(1, user, 6);
    quotaWarning(0, user, 6, 8, 2);
    quotaWarning(0, user, 7);
    diskState("/", 0);
    waitForCloses(1);
    EXPECT_EQ(calls("Notify").size(), 1u);

    // The same warning sent by another connection than the relay's is not the relay's.
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/"), QStringLiteral("com.system.quota.warning"),
                                                     QStringLiteral("warning"));
    forged.setArguments({0u, user, 6u, 8u, 1u, qulonglong(0)});
    // Goes out on the same connection as the Emit calls that follow, so the bus handles it before
    // them. Had it counted, "/" would be low and the clearing of "/home" would close nothing,
    // leaving the wait for the second close to fail.
    QDBusConnection::systemBus().send(forged);
    diskState("/home", 1);
    diskState("/home", 0);
    waitForCloses(2);
    EXPECT_EQ(calls("Notify").size(), 2u);
}

TEST_F(DiskSpaceWatcherTest, TheStartCheckShowsAnExceededQuotaAndIsQuietWithoutQuotaSupport)
{
    // Whole KiB count: "/home" reaches its soft limit, "/" stays a byte short of its own.
    quota->quotas.insert(QStringLiteral("/home"), {2048 * 1024, 2048, 0});
    // 2049 * 1024 - 1 bytes hold 2048 whole KiB, below the limit of 2049; rounding up would give
    // 2049 and wrongly report "/". For "/home", 2048 * 1024 bytes are exactly 2048 KiB, and
    // reaching the limit is enough.
    quota->quotas.insert(QStringLiteral("/"), {2049 * 1024 - 1, 2049, 8192});
    MessageLog log;
    start();
    EXPECT_EQ(waitForCalls("Notify", 1).size(), 1u);
    EXPECT_FALSE(log.contains(QStringLiteral("Error fetching quota information")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Could not get dev numbers for \"/home\" Can not react to quota changes!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Low disk space on path: /home state: Warning cause: Quota")));
    EXPECT_FALSE(log.contains(QStringLiteral("Low disk space on path: / ")));
    // "/" was never a cause: its quota clearing leaves "/home" shown.
    watcher->handleQuotaWarning(0, user, 10, 8, 1, 0);
    EXPECT_EQ(closes(), 0u);

    // The figures must go first, as userQuota() looks at errors only for paths without one. ESRCH
    // for "/" is passed over quietly, while EIO for "/home" is logged.
    quota->quotas.clear();
    quota->errors.insert(QStringLiteral("/"), ESRCH);
    quota->errors.insert(QStringLiteral("/home"), EIO);
    MessageLog failures;
    start();
    EXPECT_EQ(failures.lines().filter(QStringLiteral("Error fetching quota information for")),
              QStringList{QStringLiteral("Error fetching quota information for \"/home\"")});
}

TEST_F(DiskSpaceWatcherTest, ADismissedNotificationReturnsAtTheNextUpdate)
{
    start();
    diskState("/", 1);
    waitForCalls("Notify", 1);
    QDBusMessage dismiss = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("ru.zyl.Talvor.StandIn.NotificationsControl"), QStringLiteral("sendNotificationClosed"));
    // The arguments are the notification's id, 1 as the first of this test, and the reason, 2,
    // which the notification specification gives to a dismissal by the user.
    dismiss.setArguments({1u, 2u});
    ASSERT_EQ(QDBusConnection::sessionBus().call(dismiss).type(), QDBusMessage::ReplyMessage);
    // "/home" was not low, so this changes no cause; it only makes the watcher update while "/" is
    // still low, which is enough to publish again.
    diskState("/home", 0);
    EXPECT_EQ(waitForCalls("Notify", 2).size(), 2u);
    EXPECT_EQ(closes(), 0u);
}

TEST(SystemDiskQuota, AFileSystemWithoutABlockDeviceHasNoNumbersAndNoQuota)
{
    SystemDiskQuota system;
    IDiskQuota::Usage usage;
    // /proc is a kernel file system with no block device behind it, so this holds whatever disks
    // the machine has.
    EXPECT_FALSE(system.deviceNumbers(QStringLiteral("/proc")));
    EXPECT_NE(system.userQuota(QStringLiteral("/proc"), ::getuid(), usage), 0);
}

} // namespace
