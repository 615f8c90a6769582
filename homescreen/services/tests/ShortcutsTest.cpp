/*
 * Checks how SettingsBlocker works out the blocked shortcuts and how it and Shortcuts treat the
 * stored lock screen list. Modem presence, group membership, a policy, the terminal switch and the
 * daemon's hidden applications all feed the blocked list, which is published as masked settings in
 * dconf. The tests store shortcuts with the dconf tool before constructing the object, change one
 * input, and read both keys back. Writes and replies are asynchronous, so most results are awaited
 * in the event loop.
 */
#include "Shortcuts.h"
#include "HomescreenServicesFixtures.h"
#include "SettingsBlocker.h"
#include "support/BusNames.h"
#include "support/NssWrapperChild.h"
#include "support/Process.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <csignal>
#include <didizurodud-uz5/LauncherItem.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <kestrane_access_control.h>
#include <kestranepolicy/PolicyValue.h>
#include <unistd.h>

namespace {

using TestSupport::Process;

const QString Terminal = QStringLiteral("/usr/share/applications/tapterm.desktop");
const QString Store = QStringLiteral("/usr/share/applications/store-client.desktop");
// What is blocked while oFono has no modem. The tests compare whole lists, so the order counts.
const QStringList NoModem{QStringLiteral("system_settings/connectivity/mobile"),
                          QStringLiteral("system_settings/security/pin_code"),
                          QStringLiteral("system_settings/connectivity/tethering"),
                          QStringLiteral("system_settings/connectivity/mobile/context0"),
                          QStringLiteral("system_settings/connectivity/tethering/wlan_hotspot_switch"),
                          QStringLiteral("applications/ru.zyl.messages.desktop")};

class ShortcutsTest : public HomescreenTests::SandboxDaemonTest {
protected:
    void SetUp() override
    {
        HomescreenTests::Device::get(sessionAddress(), systemAddress());
        // The store is shared by the whole process, so what an earlier test wrote must go. The
        // service has to run first, hence the call to Device above.
        dconf({"reset", "-f", "/"});
    }

    void startDeveloperMode(const std::string &config)
    {
        developerMode = std::make_unique<TestSupport::StandIn>("developermode-standin", systemAddress(),
                                                               "ru.zyl.developermode", config);
    }

    // Runs the command line tool to its end and returns what it printed, including the closing
    // line break.
    std::string dconf(const std::vector<std::string> &arguments) const
    {
        std::vector<std::string> argv{"dconf"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = Process::run(argv);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    // Writes the list as dconf prints it, so that the result can serve both as input and for
    // comparison: a and b give ['a', 'b']. Entries are not escaped and must not contain a single
    // quote.
    static std::string gvariantList(const QStringList &entries)
    {
        std::string text = "[";
        // A size above 1 means that an entry already follows the bracket, so a comma is due.
        for (const QString &entry : entries)
            text += (text.size() > 1 ? ", '" : "'") + entry.toStdString() + "'";
        return text + "]";
    }

    void storeShortcuts(const QStringList &entries) const
    {
        dconf({"write", "/desktop/glimmark-vinta-home/lock_screen_shortcuts", gvariantList(entries)});
    }

    QStringList masked() const
    {
        QStringList entries;
        static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
        const QString text = QString::fromStdString(dconf({"read", "/apps/vinta-settings/maskedSettings"}));
        // Takes the text between each pair of quotes. An unset key prints nothing and gives an
        // empty list.
        for (auto match = quoted.globalMatch(text); match.hasNext();)
            entries.append(match.next().captured(1));
        return entries;
    }

    std::unique_ptr<TestSupport::StandIn> developerMode;
};

TEST_F(ShortcutsTest, AdministratorWithoutModemSeesOnlyTheModemSettingsBlocked)
{
    // Runs the test again in a child process whose user database makes root a member of
    // kestrane-system. The body below goes on only where the call returns true.
    if (!TestSupport::NssWrapperChild::rerunTest(
            "ShortcutsTest.AdministratorWithoutModemSeesOnlyTheModemSettingsBlocked", "root:x:0:0:root:/root:/bin/sh\n",
            "root:x:0:\nkestrane-system:x:990:root\n"))
        return;
    startDaemon();
    startDeveloperMode(R"({"methods": {"IsTerminalEnabled": {"reply": true}}})");
    const QString page = QStringLiteral("system_settings/look_and_feel");
    storeShortcuts({page, Terminal});
    SettingsBlocker blocker;
    QSignalSpy blockedChanged(&blocker, &SettingsBlocker::blockedShortcutsChanged);
    QSignalSpy shortcutsChanged(&blocker, &SettingsBlocker::lockscreenShortcutsChanged);
    // The terminal's state, once known, republishes and leaves the stored terminal shortcut.
    ASSERT_TRUE(spinUntil([&] { return blockedChanged.size() == 1; }));
    // A member of the group with the terminal enabled has neither the terminal nor the store
    // blocked, which leaves the modem entries.
    EXPECT_EQ(masked(), NoModem);
    // The terminal was stored and is not blocked, yet it has to vanish from the list and leave the
    // page alone.
    ASSERT_TRUE(spinUntil([&] { return blocker.lockscreenShortcuts() == QStringList{page}; }));

    shortcutsChanged.clear();
    Kestrane::PolicyValue::setPolicy(1, false);
    // Checked without spinning: the policy change is handled before setPolicy returns.
    EXPECT_EQ(blockedChanged.size(), 2);
    EXPECT_EQ(shortcutsChanged.size(), 1);
    const QStringList cameras{QStringLiteral("/usr/share/applications/ru.zyl.cameraviewfinder.desktop"),
                              QStringLiteral("/usr/share/applications/ru.zyl.camera.desktop")};
    // The camera entries are appended after the modem ones.
    EXPECT_EQ(masked(), NoModem + cameras);
    // Lifting the block is the third change of the list, so the modem added below gives the
    // fourth.
    Kestrane::PolicyValue::setPolicy(1, true);

    shortcutsChanged.clear();
    ASSERT_EQ(Process::run({"gdbus", "call", "--system", "--dest", "org.ofono", "--object-path", "/", "--method",
                            "org.freedesktop.DBus.Mock.AddModem", "ril_0", "{}"})
                  .exitCode,
              0);
    ASSERT_TRUE(spinUntil([&] { return blockedChanged.size() == 4; }));
    // The modem unblocks its six entries, and the cameras went with the policy, so nothing
    // remains.
    EXPECT_EQ(masked(), QStringList());
    // Unlike the policy change, a new modem does not announce the shortcuts again.
    EXPECT_EQ(shortcutsChanged.size(), 0);
}

TEST_F(ShortcutsTest, OutsiderIsDeniedTerminalAndStoreAndHiddenApplicationsFollowTheDaemon)
{
    // Membership would lift the very blocks that are checked here.
    if (kestrane_access_control_hasgroup(geteuid(), "kestrane-system"))
        GTEST_SKIP() << "this machine's user is in kestrane-system";
    // The daemon knows a but allows nothing, so a is hidden.
    startDaemon(R"({"applications": {"a": {}}, "methods": {"GetAllowedApplications": {"reply": []}}})");
    startDeveloperMode(R"({"methods": {"IsTerminalEnabled": {"reply": true}}})");
    const QString hidden = QStringLiteral("/usr/share/applications/a.desktop");
    storeShortcuts({hidden, Store, QStringLiteral("system_settings/info")});

    SettingsBlocker blocker;
    QSignalSpy blockedChanged(&blocker, &SettingsBlocker::blockedShortcutsChanged);
    // The terminal's answer and the daemon's, in either order.
    ASSERT_TRUE(spinUntil([&] { return blockedChanged.size() == 2; }));
    // The terminal is blocked here although the daemon for developer mode reports it enabled:
    // outside the group that answer does not help. Hidden applications come first, then the modem
    // entries, the terminal and the store.
    const QStringList expected = QStringList{hidden} + NoModem + QStringList{Terminal, Store};
    EXPECT_EQ(masked(), expected);
    EXPECT_EQ(blocker.lockscreenShortcuts(), QStringList{QStringLiteral("system_settings/info")});
    // Filtering leaves the stored list alone.
    EXPECT_NE(dconf({"read", "/desktop/glimmark-vinta-home/lock_screen_shortcuts"}).find("a.desktop"),
              std::string::npos);
}

TEST_F(ShortcutsTest, TerminalChangesLeaveTheStoredTerminalAndAFailedAnswerKeepsItBlocked)
{
    startDaemon();
    startDeveloperMode(R"({"methods": {"IsTerminalEnabled": {"error": {"name": "org.example.Error.Down"}}}})");
    // The terminal is stored twice to show that both entries are removed.
    storeShortcuts({Terminal, QStringLiteral("system_settings/info"), Terminal});
    SettingsBlocker blocker;
    ASSERT_EQ(developerMode->waitForRecords(1).size(), 1u);
    QSignalSpy blockedChanged(&blocker, &SettingsBlocker::blockedShortcutsChanged);
    EXPECT_TRUE(blocker.blockedShortcuts().contains(Terminal));

    QDBusMessage send = QDBusMessage::createMethodCall(QStringLiteral("ru.zyl.developermode"), QStringLiteral("/"),
                                                       QStringLiteral("ru.zyl.Talvor.StandIn.DeveloperModeControl"),
                                                       QStringLiteral("sendTerminalEnabledChanged"));
    // The first pass enables the terminal and brings the first signal, the second disables it and
    // brings the second.
    for (bool enabled : {true, false}) {
        QDBusConnection::systemBus().call(send << enabled);
        ASSERT_TRUE(spinUntil([&] { return blockedChanged.size() == (enabled ? 1 : 2); }));
        // The stream operator appends to the same message. Without clearing it, the second call
        // would carry both true and false.
        send.setArguments({});
    }
    // The settings client writes through dconf's service, which stores the change a moment later.
    EXPECT_TRUE(spinUntil([&] {
        return dconf({"read", "/desktop/glimmark-vinta-home/lock_screen_shortcuts"}) == "['system_settings/info']\n";
    })) << dconf({"read", "/desktop/glimmark-vinta-home/lock_screen_shortcuts"});
}

TEST_F(ShortcutsTest, WatchedDesktopFilesAreMergedIntoTheStoredShortcuts)
{
    startDaemon();
    startDeveloperMode("{}");
    const QString page = QStringLiteral("system_settings/info");
    const QString a = application("a", false);
    const QString b = application("b", false);
    storeShortcuts({page, a, b});

    SettingsBlocker blocker;
    // The stored page, a, b merged with b, a gives page, b, a: the desktop files take the new
    // order and the settings page keeps its place.
    blocker.updateLockscreenShortcuts({b, a});
    EXPECT_TRUE(spinUntil([&] {
        return dconf({"read", "/desktop/glimmark-vinta-home/lock_screen_shortcuts"}) ==
               gvariantList({page, b, a}) + "\n";
    })) << dconf({"read", "/desktop/glimmark-vinta-home/lock_screen_shortcuts"});
    EXPECT_TRUE(blocker.isDesktopFile(a));
    EXPECT_FALSE(blocker.isDesktopFile(page));
    // Ends with the word but not with the ".desktop" suffix.
    EXPECT_FALSE(blocker.isDesktopFile(QStringLiteral("/x/desktop")));

    // Puts the original order back before Shortcuts is built on the stored list.
    storeShortcuts({page, a, b});
    Shortcuts shortcuts;
    LauncherItem *item = shortcuts.itemForFilePath(a);
    ASSERT_NE(item, nullptr);
    // The title is the Name entry of the desktop file.
    EXPECT_EQ(item->title(), QStringLiteral("a"));
    // A settings page is a stored shortcut but no desktop file, so there is no launcher item for
    // it.
    EXPECT_EQ(shortcuts.itemForFilePath(page), nullptr);

    // The watcher drops a vanished file; the merge keeps the stored entry all the same.
    std::filesystem::remove(a.toStdString());
    // The removal is noticed through the event loop, so the item disappears a little later than
    // the file.
    ASSERT_TRUE(spinUntil([&] { return shortcuts.itemForFilePath(a) == nullptr; }));
    EXPECT_EQ(shortcuts.lockscreenShortcuts(), QStringList({page, a, b}));
}

} // namespace
