// What the runtime manager tells running applications about themselves (Lifecycle1, MemoryPressure1),
// what the compositor tells it (WindowManagement1) and the package hook, through the real program with
// listening lw-test-app instances.
#include "support/WaitFor.h"
#include "support/launchwright/LaunchwrightFixture.h"

#include <QDBusArgument>
#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using TestSupport::Process;

namespace {

const QString LifecyclePath = QStringLiteral("/ru/zyl/Launchwright/Lifecycle1");
const QString LifecycleInterface = QStringLiteral("ru.zyl.Launchwright.Lifecycle1");
const QString WindowsPath = QStringLiteral("/ru/zyl/Launchwright/WindowManagement1");
const QString WindowsInterface = QStringLiteral("ru.zyl.Launchwright.WindowManagement1");

// Acts as the compositor and supplies the memory readings. The tests write their applications and
// files into the root first and then start the program, so it finds them from the beginning.
class LifecycleTest : public LaunchwrightTest {
protected:
    QDBusConnection session = QDBusConnection::sessionBus();

    // Hands back the raw reply, so that a test can check either the state in its first argument or
    // the error.
    QDBusMessage updateWindows(const QString &id, int active, int inactive, int hidden)
    {
        return call(session, WindowsPath, WindowsInterface, QStringLiteral("UpdateWindowStatus"),
                    {id, active, inactive, hidden});
    }

    // Takes MiB and writes kB, so 150 becomes 153600 kB. The total stays the same.
    void meminfo(int availableMib)
    {
        root.write("proc/meminfo.new",
                   "MemTotal: 4000000 kB\nMemAvailable: " + std::to_string(availableMib * 1024) + " kB\n");
        // The rename replaces the file in one step, so the program, which may read it every 20 ms,
        // does not see a half-written one.
        fs::rename(root("/proc/meminfo.new"), root("/proc/meminfo"));
    }
};

// Available memory falls from 1000 to 150 to 50 MiB against limits of 200 and 100, which gives the
// levels 0, 100 and 200. Only the first application reports windows, so its state changes must
// stay out of the second one's record, and the critical level must reach the second one alone.
TEST_F(LifecycleTest, StateAndMemoryLevelReachOnlyTheApplicationTheyConcern)
{
    // Readings every 20 ms; the early killer's slower timer keeps both listeners alive at critical.
    root.write("etc/launchwright/oom.cfg",
               "CheckIntervalMsec=20\nCheckIntervalMsecLowMem=60000\nLowMemoryTermMB=200\nMinMemoryTermMB=100\n");
    // Well above both limits, so the level starts at 0; the file has to be there before the
    // program takes its first reading.
    meminfo(1000);
    app("org.test.first", "--listen");
    app("org.test.second", "--listen");
    ASSERT_TRUE(startLaunchwright()) << log();

    const auto level = Process::run({"busctl", "--address=" + std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
                                     "get-property", "ru.zyl.Launchwright", "/ru/zyl/Launchwright/MemoryPressure1",
                                     "ru.zyl.Launchwright.MemoryPressure1", "Level"});
    // busctl prints the type letter before the value: an int32 of 0.
    EXPECT_EQ(level.out, "i 0\n") << level.err;

    const int first = startDebug("org.test.first");
    const int second = startDebug("org.test.second");
    // Both instances have to be subscribed before anything changes, or they could miss the signals
    // that the test looks for. The first one has also read its own state, still 0.
    EXPECT_NE(busRecord(first, "Subscribe").find("GetProperties State=0\n"), std::string::npos);
    busRecord(second, "Subscribe");

    // A manifest that does not keep media playing makes a hidden-only instance hidden.
    const QDBusMessage hidden = updateWindows("org.test.first", 0, 0, 1);
    // The reply is checked for its type first, because an error reply would turn into the number 0
    // or a misleading failure below.
    ASSERT_EQ(hidden.type(), QDBusMessage::ReplyMessage) << error(hidden);
    EXPECT_EQ(hidden.arguments().value(0).toUInt(), 3u);
    busRecord(first, "StateChanged org.test.first 3\n");

    // 150 lies between the two limits: the low level, which both instances hear of.
    meminfo(150);
    busRecord(first, "PropertiesChanged ru.zyl.Launchwright.MemoryPressure1 Level=100\n");
    busRecord(second, "PropertiesChanged ru.zyl.Launchwright.MemoryPressure1 Level=100\n");

    meminfo(50);
    // The second instance's record shows that the critical level has gone out; before that, its
    // absence from the first one's record would prove nothing.
    busRecord(second, "Level=200\n");
    // Calls are served in order, so this state change reaches the first instance after anything the
    // critical level sent it.
    const QDBusMessage active = updateWindows("org.test.first", 1, 0, 0);
    EXPECT_EQ(active.arguments().value(0).toUInt(), 1u) << error(active);
    // State 1 is the later event that bounds the search: once it is recorded, a Level=200 sent
    // earlier to this instance would be in the record too.
    const std::string firstRecord = busRecord(first, "StateChanged org.test.first 1\n");
    EXPECT_EQ(firstRecord.find("Level=200"), std::string::npos) << firstRecord;
    EXPECT_EQ(readFile(record(second, ".bus")).find("StateChanged org.test.first"), std::string::npos);

    // No instance runs under this id, so the controller's error comes back as the D-Bus reply
    // instead of a state.
    const QDBusMessage unknown = updateWindows("org.none.app", 1, 0, 0);
    EXPECT_EQ(error(unknown), "org.freedesktop.DBus.Error.Failed: Application not running: org.none.app");
}

TEST_F(LifecycleTest, InstanceWithNoWindowLeftIsReportedTerminating)
{
    app("org.test.first", "--listen");
    ASSERT_TRUE(startLaunchwright()) << log();
    busRecord(startDebug("org.test.first"), "Subscribe");
    // With all three counts at 0 the state is 4, whereas a single hidden window gives 3 in the
    // test above.
    const QDBusMessage reply = updateWindows("org.test.first", 0, 0, 0);
    EXPECT_EQ(reply.arguments().value(0).toUInt(), 4u) << error(reply) << log();
}

TEST_F(LifecycleTest, CallerThatIsNoApplicationInstanceIsNotHandled)
{
    ASSERT_TRUE(startLaunchwright()) << log();
    // The test process makes this call itself and was not launched by the manager, so there is no
    // instance whose properties could be returned.
    const QDBusMessage reply = call(session, LifecyclePath, LifecycleInterface, QStringLiteral("GetProperties"));
    EXPECT_EQ(error(reply), "ru.zyl.Launchwright.Error.ProcessNotHandled: Client not handled by the runtime manager");
}

// The same two calls are made twice, first by a launched application, which is refused, and then
// by the test process, which succeeds. The difference therefore lies in the caller and not in the
// arguments.
TEST_F(LifecycleTest, LaunchedApplicationMayNeitherReportWindowsNorRemoveHandlers)
{
    // One handler belongs to the application to be removed and one to another, so that the end of
    // the test can tell a precise removal from an emptied file.
    root.write("home/.config/mimeapps.list",
               "[Default Applications]\ntext/plain=org.test.first.desktop\nimage/png=org.other.caller.desktop\n");
    app("org.test.first", "--listen");
    const std::string out = (records / "calls").string();
    const std::string gdbus = "gdbus call --session --dest ru.zyl.Launchwright --object-path ";
    // Both calls append their output and errors to one file, and "done" follows them, so its
    // presence means both have been answered. The sleep keeps the instance running afterwards.
    script("org.other.caller",
           gdbus + WindowsPath.toStdString() +
               " --method ru.zyl.Launchwright.WindowManagement1.UpdateWindowStatus org.test.first 0 0 "
               "1 >>" +
               out + " 2>&1\n" + gdbus + "/ru/zyl/PKM/Hooks --method ru.zyl.PKM.Hooks.OnRemove org.test.first >>" +
               out + " 2>&1\necho done >>" + out + "\nexec sleep 60\n");
    ASSERT_TRUE(startLaunchwright()) << log();
    const int first = startDebug("org.test.first");
    busRecord(first, "Subscribe");
    startDebug("org.other.caller");

    std::string calls;
    // The assignment inside the condition leaves in `calls` the same text in which "done" was
    // found, so the checks below see both answers.
    ASSERT_TRUE(TestSupport::waitFor([&] { return (calls = readFile(out)).find("done") != std::string::npos; }))
        << log();
    EXPECT_NE(calls.find("AccessDenied: Client not allowed to update window status\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("AccessDenied: Client not allowed to call OnRemove\n"), std::string::npos) << calls;

    // Nothing changed: the first state change the instance hears of is this one, and its handler stays.
    EXPECT_EQ(updateWindows("org.test.first", 1, 0, 0).arguments().value(0).toUInt(), 1u);
    // Had the refused report of 0 0 1 taken effect, the instance would have been told of state 3
    // before the state 1 caused by the accepted report.
    const std::string firstRecord = busRecord(first, "StateChanged");
    EXPECT_NE(firstRecord.find("StateChanged org.test.first 1\n"), std::string::npos) << firstRecord;
    EXPECT_EQ(firstRecord.find("StateChanged org.test.first 3"), std::string::npos) << firstRecord;
    EXPECT_NE(readFile(root("/home/.config/mimeapps.list")).find("org.test.first"), std::string::npos);

    // The package manager's own call drops the removed application's entries and no other.
    const QDBusMessage removed = call(session, QStringLiteral("/ru/zyl/PKM/Hooks"), QStringLiteral("ru.zyl.PKM.Hooks"),
                                      "OnRemove", {"org.test.first"});
    // The file is read only after this reply, so the entries have to be gone by the time OnRemove
    // answers.
    EXPECT_EQ(removed.type(), QDBusMessage::ReplyMessage) << error(removed);
    const std::string list = readFile(root("/home/.config/mimeapps.list"));
    EXPECT_EQ(list.find("org.test.first"), std::string::npos) << list;
    EXPECT_NE(list.find("image/png=org.other.caller.desktop"), std::string::npos) << list;
}

} // namespace
