#include "support/launchwright/LaunchwrightFixture.h"

#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::Process;

// The user's runtime manager announcing starts on the system bus.
class StartedSignals : public QObject {
    Q_OBJECT

public:
    // The first argument of each Started signal in order of arrival, duplicates included.
    QStringList instances;

public slots:
    // A signal without arguments adds an empty string, since value(0) gives an invalid variant
    // instead of failing.
    void onStarted(const QDBusMessage &message) { instances << message.arguments().value(0).toString(); }
};

// The system service in front of the real `launchwright` on the same private system bus.
class RealRuntimeManagerTest : public LaunchwrightTest {
protected:
    void SetUp() override
    {
        // LAUNCHWRIGHT_ROOTFS names `system` for the service, so process entries have to be
        // reachable below it too.
        fs::create_directory_symlink("/proc", system / "proc");
        // Its task of a type that works in the user's session runs through the user's sandbox.
        root.installFirejail(records / "firejail");
        fs::create_symlink(LW_TEST_APP, root("/usr/bin/lw-test-app"));
        // One application with one task of type push; the task is later addressed as
        // org.test.probe.task_push. The records directory is passed to the program as its
        // argument.
        app("org.test.probe", {}, "[X-Task push]\nType=push\nExec=/usr/bin/lw-test-app " + records.string() + "\n");
        // A derived fixture gets its turn here, before the runtime manager asks for its bus name.
        beforeLaunchwright();
        ASSERT_TRUE(startLaunchwright()) << log();
        // The runtime manager holds the user name or waits in its queue (behind another user's
        // hold), as this process's user.
        ASSERT_TRUE(spinUntil([] {
            QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
            // ListQueuedOwners gives the primary owner and those waiting behind it, so a runtime
            // manager that came second is found as well. An error reply reads as an empty list,
            // and the wait goes on.
            const QDBusReply<QStringList> owners =
                bus->call(QStringLiteral("ListQueuedOwners"), QStringLiteral("ru.zyl.Launchwright.User"));
            for (const QString &owner : owners.value()) {
                if (bus->serviceUid(owner).value() == ::getuid())
                    return true;
            }
            return false;
        })) << log();
        // The runtime manager runs as this process's user, whom the user manager names the current one.
        users = std::make_unique<TestSupport::StandIn>(
            "usermanager-standin", systemAddress(), "org.kestraneos.usermanager",
            R"({"methods": {"currentUser": {"reply": )" + std::to_string(::getuid()) + "}}}");
        service.setProcessEnvironment(environment());
        service.start(QStringLiteral(LAUNCHWRIGHT_SYSTEM_PROGRAM), QStringList());
        // The process id needed just below exists only once the program has started.
        ASSERT_TRUE(service.waitForStarted());
        // The runtime manager identifies its callers through its own root's process entries.
        showProcess(static_cast<pid_t>(service.processId()));
        // The service claims its name after its objects are registered, so from here on a test can
        // call each of them.
        ASSERT_TRUE(spinUntil([] {
            return QDBusConnection::systemBus()
                .interface()
                ->isServiceRegistered(QStringLiteral("ru.zyl.Launchwright"))
                .value();
        })) << service.readAllStandardError().toStdString();
    }

    // The service has to end while the bus and its root are still there; terminate() sends
    // SIGTERM, which it turns into a normal exit.
    void TearDown() override
    {
        service.terminate();
        service.waitForFinished();
    }

    // Runs after the application is installed and before the runtime manager starts; does nothing
    // by default.
    virtual void beforeLaunchwright() {}

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromStdString(systemAddress()));
        env.insert(QStringLiteral("LAUNCHWRIGHT_ROOTFS"), QString::fromStdString(system.path().string()));
        // 60 seconds instead of the default 5, so the service doesn't end itself between two slow
        // calls of a test.
        env.insert(QStringLiteral("LAUNCHWRIGHT_DAEMON_TIMEOUT"), QStringLiteral("60000"));
        // The session task test writes its task type below this directory, as
        // data/launchwright/task-types/push.conf.
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((system / "data").string()));
        return env;
    }

    // gdbus on the system bus at the system service, as root or as another user.
    std::string gdbus(const std::string &path, const std::string &method, const std::vector<std::string> &arguments,
                      int uid = 0) const
    {
        std::vector<std::string> argv;
        // Sets user and group id and drops the supplementary groups, so the bus reports the caller
        // as that user. Changing ids needs a test process with the privileges for it.
        if (uid != 0)
            argv = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups"};
        for (const char *part : {"gdbus", "call", "--system", "--dest", "ru.zyl.Launchwright", "--object-path"})
            argv.push_back(part);
        // The final "--" keeps gdbus from taking an argument with a leading dash for an option.
        argv.insert(argv.end(), {path, "--method", method, "--"});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Process::Options options;
        options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", systemAddress()}};
        const auto result = Process::run(argv, options);
        // One string serves both outcomes: a successful call without results gives "()\n", a
        // failed one gives the error text with the D-Bus error name in it.
        return result.exitCode == 0 ? result.out : result.err;
    }

    TestSupport::TempDir system{"lw-system-real"};
    std::unique_ptr<TestSupport::StandIn> users;
    QProcess service;
};

// Takes the user's runtime manager's name as another user's process, and prints every method call
// that reaches it.
const char *const NameHolder = R"(
import sys, dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
def heard(connection, message):
    if isinstance(message, dbus.lowlevel.MethodCallMessage):
        print("call", message.get_interface(), message.get_member(), flush=True)
bus.add_message_filter(heard)
if bus.request_name("ru.zyl.Launchwright.User", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit("could not own the name")
print("owner", flush=True)
GLib.MainLoop().run()
)";

// Another device user's process holds the name when the current user's runtime manager starts.
class RuntimeManagerBehindAnotherUsersName : public RealRuntimeManagerTest {
protected:
    void beforeLaunchwright() override
    {
        // Runs as user and group 65534 and writes its output to `heard`, which the test reads back
        // at its end.
        holder = std::make_unique<Process>(std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534",
                                                                    "--clear-groups", "/usr/bin/python3", "-c",
                                                                    NameHolder, systemAddress()},
                                           Process::Options{}, heard.string(), (system / "holder.err").string());
        // The wait also ends when the holder exits early, so a failed claim shows up at once with
        // its error text instead of after the full timeout.
        ASSERT_TRUE(TestSupport::waitFor([&] { return readFile(heard).find("owner\n") == 0 || !holder->running(); }))
            << readFile(system / "holder.err");
        // Tells a successful claim from an early exit, and shows that no method call has reached
        // the holder yet.
        ASSERT_EQ(readFile(heard), "owner\n") << readFile(system / "holder.err");
    }

    // Built from the base class's `system`, which is already constructed when this initializer
    // runs.
    std::filesystem::path heard = system / "holder.out";
    std::unique_ptr<Process> holder;
};

// The well-known name belongs to another user's process here, so the calls succeed only if the
// service finds the current user's runtime manager some other way than by that name's primary
// owner.
TEST_F(RuntimeManagerBehindAnotherUsersName, TheCurrentUsersRuntimeManagerStillComesUpAndServesTheForwardedCalls)
{
    const std::string control = "/ru/zyl/Launchwright/Control1";
    const std::string started = gdbus(control, "ru.zyl.Launchwright.Control1.Start", {"org.test.probe"});
    // rfind with position 0 is a starts-with test: it gives 0 when the text begins with the prefix
    // and npos otherwise.
    EXPECT_EQ(started.rfind("('org.test.probe'", 0), 0u) << started << log();
    EXPECT_EQ(gdbus("/ru/zyl/Launchwright/SystemControl1", "ru.zyl.Launchwright.SystemControl1.PreventLaunch",
                    {"org.test.probe"}),
              "()\n");
    const std::string running = gdbus(control, "ru.zyl.Launchwright.Control1.GetRunningApplications", {});
    // PreventLaunch was called after the start, so this also shows that it leaves a running
    // instance alone.
    EXPECT_NE(running.find("org.test.probe"), std::string::npos) << running;
    // The holder prints a line for each method call it hears. The file still holding just "owner"
    // proves that none of the forwarded calls went to it.
    EXPECT_EQ(readFile(heard), "owner\n");
}

// The block is set through one object and seen through another, so both proxies must reach the
// same runtime manager.
TEST_F(RealRuntimeManagerTest, PreventLaunchThroughTheSystemServiceBlocksTheNextStart)
{
    const std::string systemControl = "/ru/zyl/Launchwright/SystemControl1";
    EXPECT_EQ(gdbus(systemControl, "ru.zyl.Launchwright.SystemControl1.PreventLaunch", {"org.test.probe"}), "()\n")
        << log();
    const std::string blocked =
        gdbus("/ru/zyl/Launchwright/Control1", "ru.zyl.Launchwright.Control1.Start", {"org.test.probe"});
    EXPECT_NE(blocked.find("ru.zyl.Launchwright.Error.ApplicationBlocked"), std::string::npos) << blocked;

    // The service exports this path as a virtual object, for which Qt has no slots to describe, so
    // the description has to come through the proxy.
    const std::string introspection = gdbus(systemControl, "org.freedesktop.DBus.Introspectable.Introspect", {});
    EXPECT_NE(introspection.find("ru.zyl.Launchwright.SystemControl1"), std::string::npos) << introspection;
    EXPECT_NE(introspection.find("WaitForNotRunning"), std::string::npos) << introspection;

    // The same call as another user has to be refused, and the start after it shows that the
    // refused call really left the block in place.
    const std::string denied =
        gdbus(systemControl, "ru.zyl.Launchwright.SystemControl1.AllowLaunch", {"org.test.probe"}, 65534);
    EXPECT_NE(denied.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << denied;
    const std::string stillBlocked =
        gdbus("/ru/zyl/Launchwright/Control1", "ru.zyl.Launchwright.Control1.Start", {"org.test.probe"});
    EXPECT_NE(stillBlocked.find("ru.zyl.Launchwright.Error.ApplicationBlocked"), std::string::npos) << stillBlocked;
}

TEST_F(RealRuntimeManagerTest, ThePackageManagersCallsHoldARunningApplicationWhileItsPackageChanges)
{
    // What the package manager sends through the system service when it upgrades a running application.
    const std::string control = "/ru/zyl/Launchwright/Control1";
    const std::string systemControl = "/ru/zyl/Launchwright/SystemControl1";
    const std::string first = gdbus(control, "ru.zyl.Launchwright.Control1.Start", {"org.test.probe"});
    ASSERT_EQ(first.rfind("('org.test.probe'", 0), 0u) << first << log();

    // The order matters: blocking comes first, so that nothing can start the application again
    // between its termination and the end of the wait.
    for (const char *method : {"PreventLaunch", "Terminate", "WaitForNotRunning"})
        EXPECT_EQ(gdbus(systemControl, std::string("ru.zyl.Launchwright.SystemControl1.") + method, {"org.test.probe"}),
                  "()\n")
            << method << log();
    const std::string running = gdbus(control, "ru.zyl.Launchwright.Control1.GetRunningApplications", {});
    // WaitForNotRunning has answered by now, so the application must be gone from the list without
    // any further polling.
    EXPECT_EQ(running.find("org.test.probe"), std::string::npos) << running;
    const std::string blocked = gdbus(control, "ru.zyl.Launchwright.Control1.Start", {"org.test.probe"});
    EXPECT_NE(blocked.find("ru.zyl.Launchwright.Error.ApplicationBlocked"), std::string::npos) << blocked;

    // Lifting the block has to be enough for a new start, with neither service restarted.
    EXPECT_EQ(gdbus(systemControl, "ru.zyl.Launchwright.SystemControl1.AllowLaunch", {"org.test.probe"}), "()\n");
    const std::string again = gdbus(control, "ru.zyl.Launchwright.Control1.Start", {"org.test.probe"});
    EXPECT_EQ(again.rfind("('org.test.probe'", 0), 0u) << again << log();
}

TEST_F(RealRuntimeManagerTest, LauncherStartsTheEnabledApplicationThroughTheSystemService)
{
    StartedSignals started;
    // Subscribed before the launcher runs, so that an early signal isn't missed. The empty service
    // name accepts the signal from any sender.
    ASSERT_TRUE(QDBusConnection::systemBus().connect(
        {}, QStringLiteral("/ru/zyl/Launchwright/Control1"), QStringLiteral("ru.zyl.Launchwright.Control1"),
        QStringLiteral("Started"), &started, SLOT(onStarted(QDBusMessage))));
    // The all-users file below the service's root switches autostart on; the launcher process
    // shares that root through environment().
    fs::create_directories(system / "var/lib/am/apps/org.test.probe");
    std::ofstream(system / "var/lib/am/apps/org.test.probe/all-users.conf") << "[org.test.probe]\nautostart=true\n";

    QProcess launcher;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QString::fromStdString(root("/usr/share").string()));
    // Replaces the data directory set by environment(), so both data paths now point into the root
    // in which the base fixture installed the application.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(root("/home/.local/share").string()));
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(LAUNCHWRIGHT_SYSTEM_PROGRAM), {QStringLiteral("--launcher")});
    // Spinning keeps this process's event loop running, so the Started signal can arrive while the
    // launcher is still at work.
    ASSERT_TRUE(spinUntil([&] { return launcher.state() == QProcess::NotRunning; }));
    // The launcher returns 0 whatever the launches did; the real proof of a start is the signal
    // checked next.
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_TRUE(spinUntil([&] { return started.instances.contains(QStringLiteral("org.test.probe")); }))
        << launcher.readAllStandardError().toStdString() << log();
}

TEST_F(RealRuntimeManagerTest, ASessionTaskTypeIsServedByTheUsersRuntimeManagerThroughTheSystemService)
{
    // Marks push as a type that works in the user's session. It has to be in place before
    // RegisterInvoker asks for that type.
    system.write("data/launchwright/task-types/push.conf", "[TaskType]\nWorksInSession=true\n");
    const std::string invoker = "/ru/zyl/Launchwright/TaskInvoker1";
    const std::string registration = gdbus(invoker, "ru.zyl.Launchwright.TaskInvoker1.RegisterInvoker", {"push"});
    // The expected text is cut off inside the first available task: it fixes the session path, an
    // empty list of active tasks and the task's name, and leaves its details open.
    EXPECT_EQ(registration.rfind("(objectpath '/ru/zyl/Launchwright/TaskInvokerSessions/push', {'ActiveTasks': "
                                 "<@a(sia{sv}) []>, 'AvailableTasks': <[('org.test.probe.task_push', {",
                                 0),
              0u)
        << registration << log();

    const std::string session = "/ru/zyl/Launchwright/TaskInvokerSessions/push";
    const std::string started =
        gdbus(session, "ru.zyl.Launchwright.TaskInvokerSession1.Start", {"org.test.probe.task_push", "{}", "{}"});
    ASSERT_EQ(started.rfind("(", 0), 0u) << started << log();
    // The reply starts with the process id: for "(1234, ...", substr(1) drops the bracket and stoi
    // stops at the comma, giving 1234.
    const int pid = std::stoi(started.substr(1));
    EXPECT_GT(pid, 0) << started;
    const std::string active = gdbus(session, "org.freedesktop.DBus.Properties.Get",
                                     {"ru.zyl.Launchwright.TaskInvokerSession1", "ActiveTasks"});
    // The name together with the process id ties this entry to the task started above.
    EXPECT_NE(active.find("('org.test.probe.task_push', " + std::to_string(pid)), std::string::npos) << active;

    EXPECT_EQ(gdbus(session, "ru.zyl.Launchwright.TaskInvokerSession1.CloseSession", {}), "()\n");
    // Closing the session doesn't stop its tasks: a new registration finds the one started before
    // still active.
    const std::string again = gdbus(invoker, "ru.zyl.Launchwright.TaskInvoker1.RegisterInvoker", {"push"});
    EXPECT_NE(again.find("'ActiveTasks': <[('org.test.probe.task_push', "), std::string::npos) << again << log();
    // Works because the registration above opened the session at this path again.
    const std::string stopped =
        gdbus(session, "ru.zyl.Launchwright.TaskInvokerSession1.Stop", {"org.test.probe.task_push"});
    EXPECT_EQ(stopped, "()\n") << stopped << log();
}

#include "RealRuntimeManagerTest.moc"
