#include "service/Push.h"
#include "service/tests/DaemonPeer.h"
#include "support/BusFlood.h"
#include "support/BusNames.h"
#include "support/OverlayMounts.h"
#include "support/PrivateBusTest.h"
#include "support/Process.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "tests/InstalledApplications.h"
#include "tests/PushTestPki.h"
#include "tests/PushTestServer.h"
#include "tests/PushTestSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using PushTest::DeviceFrame;
using PushTest::waitForEvents;
using Talvor::PushNotifications::PushList;
using TestSupport::Process;
using TestSupport::ProcessResult;
namespace fs = std::filesystem;

namespace {

constexpr const char *BusName = "ru.zylnet.PushwellDaemon";
/// The bus daemon only admits users it can look up, so the account takes the uid of one the machine
/// has; only the push daemon sees it under the name "kestrane-mdm".
constexpr uid_t MdmUid = 1;

/// The installed application's program: the caller that the tests run as the application.
std::string gdbusProgram()
{
    const auto found = Process::run({"sh", "-c", "readlink -f \"$(command -v gdbus)\""}).out;
    return found.substr(0, found.find('\n'));
}

// Asks to register for "org.example.app" and answers the sandbox's "Identify" for itself as that
// application (its own uid, the application's program), saying so when asked; prints the answer.
const char *const Stranger = R"(
import os, sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
class Sandbox(dbus.service.Object):
    @dbus.service.method("org.kestraneos.kestjailed", out_signature="a{sv}")
    def Identify(self):
        print("asked")
        return {"uid": dbus.UInt32(os.getuid()), "exe": sys.argv[2]}
sandbox = Sandbox(bus, "/")
loop = GLib.MainLoop()
def answered(*reply):
    print("registered")
    loop.quit()
def refused(error):
    print(error.get_dbus_name() + ": " + error.get_dbus_message())
    loop.quit()
bus.call_async("ru.zylnet.PushwellDaemon", "/ru/zylnet/PushwellDaemon", "ru.zylnet.PushwellDaemon", "Registrate",
               "s", ("org.example.app",), answered, refused, timeout=30)
loop.run()
)";

// Makes a first call, so that the daemon has seen its connection, then hands the connection to a
// child and runs the application's program (argv[2]) in its own place; once it runs, the child asks
// for the application's record over the inherited connection and prints the answer. The program
// writes to nowhere: how far it gets before the child's answer ends it depends on the machine's
// load, and its own lines are no answer of the daemon's.
const char *const ExecAfterConnecting = R"py(
import os, signal, sys, time, dbus
name, path = "ru.zylnet.PushwellDaemon", "/ru/zylnet/PushwellDaemon"
bus = dbus.bus.BusConnection(sys.argv[1])
bus.call_blocking(name, path, name, "GetPushNotifications", "s", ("org.example.app",))
parent = os.getpid()
if os.fork() == 0:
    while os.readlink("/proc/%d/exe" % parent) != sys.argv[2]:
        time.sleep(0.005)
    try:
        bus.call_blocking(name, path, name, "Registrate", "s", ("org.example.app",))
        print("registered", flush=True)
    except dbus.DBusException as error:
        print(error.get_dbus_name(), flush=True)
    os.kill(parent, signal.SIGTERM)
    os._exit(0)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
os.execv(sys.argv[2], [sys.argv[2], "monitor", "--address", sys.argv[1], "--dest", "org.freedesktop.DBus"])
)py";

// An application that is a script: registers for the id in argv[2] and prints the answer. With a
// third argument it first says it started and waits until its program file is replaced, as an
// application that an upgrade replaces while it runs.
const char *const ScriptApplication = R"py(#!/usr/bin/python3
import os, sys, time, dbus
name, path = "ru.zylnet.PushwellDaemon", "/ru/zylnet/PushwellDaemon"
bus = dbus.bus.BusConnection(sys.argv[1])
if len(sys.argv) > 3:
    print("started", flush=True)
    while not os.readlink("/proc/self/exe").endswith(" (deleted)"):
        time.sleep(0.005)
try:
    bus.call_blocking(name, path, name, "Registrate", "s", (sys.argv[2],))
    print("registered")
except dbus.DBusException as error:
    print(error.get_dbus_name())
)py";

// Calls each method that takes an application id with a 1 MiB id full of control bytes and
// bidirectional overrides, as often as argv[2] says, and prints each answer's error name.
const char *const HostileIds = R"py(
import sys, dbus
name, path = "ru.zylnet.PushwellDaemon", "/ru/zylnet/PushwellDaemon"
bus = dbus.bus.BusConnection(sys.argv[1])
hostile = ("\x1b[31m\x07\n\r\u202e\u2066x" * (1 << 20))[: 1 << 20]
for _ in range(int(sys.argv[2])):
    for method, signature, arguments in (("Registrate", "s", (hostile,)), ("UseAPIVersion", "si", (hostile, 1)),
                                         ("GetPushNotifications", "s", (hostile,))):
        try:
            bus.call_blocking(name, path, name, method, signature, arguments)
            print(method, "answered")
        except dbus.DBusException as error:
            print(method, error.get_dbus_name())
)py";

/// The pushwell-daemon program on a private system bus, over its real folders laid in a mount
/// namespace, with a user database (through nss_wrapper) that knows "kestrane-mdm".
class PushDaemonProcess : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root for a mount namespace and callers of other users";
        if (const auto refused = mounts.overlay({"/var/lib", "/etc/ssl/certs"}); !refused.empty())
            GTEST_SKIP() << "needs overlay mounts: " << refused;
        fs::create_directories("/var/lib/pushwell-daemon");
        dir.write("passwd", "root:x:0:0::/root:/bin/sh\nnobody:x:65534:65534::/:/bin/false\n"
                            "kestrane-mdm:x:1:1::/:/bin/false\n");
        dir.write("group", "root:x:0:\nnogroup:x:65534:\nkestrane-mdm:x:1:\n");
        // Callers of other users must reach the bus's socket.
        const fs::path socket = systemBus().address().substr(std::string("unix:path=").size());
        fs::permissions(socket.parent_path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        userManager = std::make_unique<TestSupport::StandIn>("usermanager-standin", systemBus().address(),
                                                             "org.kestraneos.usermanager");
        daemon = start();
        ASSERT_TRUE(TestSupport::waitForNameOwner(systemBus().address(), BusName)) << log();
    }
    void TearDown() override
    {
        if (daemon)
            daemon->stop(SIGTERM);
        daemon.reset();
        connman.reset();
        deviceId.reset();
        userManager.reset();
        PrivateBusTest::TearDown();
    }

    Process::Options options() const
    {
        Process::Options options;
        options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", (dir.path() / "passwd").string()},
                       {"NSS_WRAPPER_GROUP", (dir.path() / "group").string()},
                       {"QT_LOGGING_RULES", "push.*=true"},
                       {"XDG_DATA_DIRS", installed.dataDirectory()}};
        return options;
    }
    std::unique_ptr<Process> start()
    {
        return std::make_unique<Process>(std::vector<std::string>{PUSHWELL_DAEMON_PROGRAM}, options(), "",
                                         (dir.path() / "daemon.log").string());
    }
    std::string log() const
    {
        std::ifstream file(dir.path() / "daemon.log");
        return {std::istreambuf_iterator<char>(file), {}};
    }
    /// Starts the daemon again, to read applications installed since.
    void restart()
    {
        daemon->stop(SIGTERM);
        daemon = start();
        ASSERT_TRUE(TestSupport::waitForNameOwner(systemBus().address(), BusName)) << log();
    }
    /// A folder that every user may read, for programs that run as other users.
    static fs::path sharedFolder()
    {
        const fs::path folder = "/var/lib/pushwell-test";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        return folder;
    }
    /// Runs a python3 script as nobody with the bus's address and the arguments.
    ProcessResult runAsNobody(const char *script, std::vector<std::string> arguments = {})
    {
        std::vector<std::string> argv{"setpriv",        "--reuid=65534",      "--regid=65534",
                                      "--clear-groups", "/usr/bin/python3",   "-c",
                                      script,           systemBus().address()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Process::run(argv);
    }
    /// A method of the daemon called by gdbus as the given user; errors come with their D-Bus names.
    ProcessResult call(uid_t uid, const std::string &method, std::vector<std::string> arguments = {})
    {
        std::vector<std::string> argv{"setpriv",
                                      "--reuid",
                                      std::to_string(uid),
                                      "--regid",
                                      std::to_string(uid),
                                      "--clear-groups",
                                      "gdbus",
                                      "call",
                                      "--address",
                                      systemBus().address(),
                                      "--dest",
                                      BusName,
                                      "--object-path",
                                      "/ru/zylnet/PushwellDaemon",
                                      "--method",
                                      std::string(BusName) + "." + method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Process::run(argv);
    }
    static std::string sql(const std::string &statement)
    {
        return Process::run({"sqlite3", "/var/lib/pushwell-daemon/applications.db", statement}).out;
    }

    /// Restarts the daemon online, with the connection manager's stand-in, against `server`, whose
    /// root it trusts through the machine's certificate folder as a device would.
    void restartOnline(const PushTest::PushTestServer &server)
    {
        daemon->stop(SIGTERM);
        const std::string root = PushTest::PushTestPki::instance().path(QStringLiteral("root.pem")).toStdString();
        const std::string hash = Process::run({"openssl", "x509", "-hash", "-noout", "-in", root}).out;
        fs::copy_file(root, "/etc/ssl/certs/" + hash.substr(0, hash.find('\n')) + ".0");
        std::ofstream(std::string("/etc/ssl/certs/ca-certificates.crt"), std::ios::app) << std::ifstream(root).rdbuf();
        std::ofstream("/var/lib/pushwell-daemon/pushwell-daemon.conf")
            << "[Remote]\nip=127.0.0.1\nport=" << server.serverPort()
            << "\nhostNameValidation=relaxed\ncrlValidation=false\nocspValidation=false\nprotocol=2\n";
        deviceId = std::make_unique<TestSupport::StandIn>("deviceid-standin", systemBus().address(),
                                                          "org.instance_unique_device_id");
        connman = std::make_unique<TestSupport::StandIn>("connman-standin", systemBus().address(), "net.connman");
        daemon = start();
        ASSERT_TRUE(TestSupport::waitForNameOwner(systemBus().address(), BusName)) << log();
    }

    TestSupport::OverlayMounts mounts;
    TestSupport::TempDir dir;
    PushTest::InstalledApplications installed{dir.path(), {QStringLiteral("org.example.app")}, gdbusProgram()};
    std::unique_ptr<TestSupport::StandIn> userManager;
    std::unique_ptr<TestSupport::StandIn> deviceId;
    std::unique_ptr<TestSupport::StandIn> connman;
    std::unique_ptr<Process> daemon;
};

} // namespace

TEST_F(PushDaemonProcess, NetworkConfigurationIsForRootAndTheMdmAccountOnly)
{
    const auto nobody = call(65534, "GetNetworkConfiguration");
    EXPECT_NE(nobody.err.find("org.freedesktop.DBus.Error.AccessDenied: PID "), std::string::npos) << nobody.err;
    EXPECT_NE(nobody.err.find(" is not allowed to do this action"), std::string::npos) << nobody.err;

    for (const uid_t uid : {uid_t(0), MdmUid}) {
        const auto allowed = call(uid, "GetNetworkConfiguration");
        EXPECT_NE(allowed.out.find("'clientId': <'pushwell-daemon'>"), std::string::npos) << allowed.err << log();
    }
}

TEST_F(PushDaemonProcess, NetworkConfigurationWithAPortOutOfRangeOrAMistypedValueIsRefused)
{
    const struct {
        std::string map;
        std::string message;
    } cases[] = {
        {"{'port': <70000>}", "Port 70000 is outside 1-65535"},
        {"{'port': <0>}", "Port 0 is outside 1-65535"},
        {"{'port': <'443'>}", "port can not hold a value of type QString"},
        {"{'crlValidation': <'no'>}", "crlValidation can not hold a value of type QString"},
    };
    for (const auto &c : cases) {
        const auto refused = call(0, "SetNetworkConfiguration", {c.map});
        EXPECT_NE(refused.err.find("org.freedesktop.DBus.Error.InvalidArgs: "), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(fs::exists("/var/lib/pushwell-daemon/pushwell-daemon.conf"));
    const auto accepted = call(0, "SetNetworkConfiguration", {"{'port': <443>}"});
    EXPECT_EQ(accepted.out, "(true,)\n") << accepted.err;
}

TEST_F(PushDaemonProcess, RegistrationsAreStoredPerUserForInstalledApplicationsOnly)
{
    EXPECT_NE(call(0, "Registrate", {""}).err.find("ApplicationID is empty"), std::string::npos);
    EXPECT_NE(call(0, "UseAPIVersion", {"", "1"}).err.find("ApplicationID is empty"), std::string::npos);

    // Another user's claim of the application's id, made first, locks the application out of nothing.
    const auto squatter = call(65534, "Registrate", {"org.example.app"});
    EXPECT_EQ(squatter.exitCode, 0) << squatter.err;
    const auto registered = call(0, "Registrate", {"org.example.app"});
    EXPECT_EQ(registered.exitCode, 0) << registered.err << log();
    EXPECT_NE(call(65534, "Registrate", {"org.example.made-up"}).err.find("Internal error"), std::string::npos);
    EXPECT_EQ(sql("SELECT ownerId, applicationId, applicationName, registrationId IS NULL, autolaunch, apiVersion "
                  "FROM applications ORDER BY ownerId;"),
              "0|org.example.app|gdbus|1|0|2\n65534|org.example.app|gdbus|1|0|2\n");
    EXPECT_EQ(call(65534, "GetPushNotifications", {"org.example.app"}).out, "(@a(ssssssu) [],)\n");
}

TEST_F(PushDaemonProcess, AnotherProgramOfTheUserCannotTakeAnApplicationsRecordFirst)
{
    const auto stranger = Process::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        "/usr/bin/python3", "-c", Stranger, systemBus().address(), gdbusProgram()});
    // Refused at once: nobody but the sandbox's proxy is asked who it is.
    EXPECT_EQ(stranger.out,
              "org.freedesktop.DBus.Error.AccessDenied: Only the application's own program may register it\n")
        << stranger.err << log();

    const auto application = call(65534, "Registrate", {"org.example.app"});
    EXPECT_EQ(application.exitCode, 0) << application.err << log();
    EXPECT_EQ(sql("SELECT ownerId, applicationExecutable FROM applications;"), "65534|" + gdbusProgram() + "\n");
}

// A process that connected running something else, and only then ran the application's program,
// handing its connection to a child, is not the application: the child cannot take its record.
TEST_F(PushDaemonProcess, AProcessThatRunsTheApplicationsProgramAfterConnectingIsNotTheApplication)
{
    const auto attacker = runAsNobody(ExecAfterConnecting, {gdbusProgram()});
    EXPECT_EQ(attacker.out, "org.freedesktop.DBus.Error.AccessDenied\n") << attacker.err << log();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM applications;"), "0\n");
}

// The check reads a script application as its script and an upgraded one as its program's path,
// where it used to see the interpreter and a " (deleted)" path.
TEST_F(PushDaemonProcess, AScriptApplicationAndOneStillRunningAfterItsUpgradeRegister)
{
    const fs::path folder = sharedFolder();
    const fs::path script = folder / "org.example.script";
    std::ofstream(script) << ScriptApplication;
    fs::permissions(script, fs::perms(0755));
    const fs::path program = folder / "org.example.upgraded";
    fs::copy_file(fs::canonical("/usr/bin/python3"), program);
    installed.install(QStringLiteral("org.example.script"), script.string());
    installed.install(QStringLiteral("org.example.upgraded"), program.string());
    restart();

    const auto scripted = Process::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", script.string(),
                                        systemBus().address(), "org.example.script"});
    EXPECT_EQ(scripted.out, "registered\n") << scripted.err << log();

    const fs::path output = dir.path() / "upgraded.out";
    Process::Options options;
    options.env["PYTHONHOME"] = "/usr";
    Process running({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program.string(), script.string(),
                     systemBus().address(), "org.example.upgraded", "wait"},
                    options, output.string());
    ASSERT_TRUE(TestSupport::waitFor([&] { return fs::exists(output) && fs::file_size(output) > 0; }));
    fs::copy_file(program, folder / "upgrade");
    fs::rename(folder / "upgrade", program);
    EXPECT_EQ(running.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(std::ifstream(output).rdbuf())), {}), "started\nregistered\n")
        << log();
    EXPECT_EQ(sql("SELECT applicationId, applicationExecutable FROM applications ORDER BY applicationId;"),
              "org.example.script|" + script.string() + "\norg.example.upgraded|" + program.string() + "\n");
}

// The ids a stranger sends are logged escaped and cut, and its refusals a few times a minute.
TEST_F(PushDaemonProcess, AMebibyteOfControlBytesInAnApplicationIdAddsAFewHundredBytesToTheLog)
{
    const std::size_t before = log().size();
    const auto once = runAsNobody(HostileIds, {"1"});
    EXPECT_EQ(once.out, "Registrate org.freedesktop.DBus.Error.Failed\nUseAPIVersion answered\n"
                        "GetPushNotifications answered\n")
        << once.err;
    // The daemon's own start-up lines may still come meanwhile: the lines that quote the id count.
    const std::string added = log().substr(before);
    std::size_t quoting = 0;
    std::istringstream lines(added);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\\x1b[31m") != std::string::npos)
            quoting += line.size() + 1;
    }
    EXPECT_GT(quoting, 0u) << added;
    EXPECT_LE(quoting, 3u * 700) << added;
    const auto raw =
        std::find_if(added.begin(), added.end(), [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7f; });
    EXPECT_EQ(raw, added.end()) << "a raw control byte at " << raw - added.begin();

    const std::size_t beforeMany = log().size();
    const auto many = runAsNobody(HostileIds, {"20"});
    ASSERT_EQ(many.exitCode, 0) << many.err;
    const std::string manyAdded = log().substr(beforeMany);
    std::size_t refusals = 0;
    for (std::size_t at = manyAdded.find("Refusing"); at != std::string::npos; at = manyAdded.find("Refusing", at + 1))
        ++refusals;
    EXPECT_LE(refusals, 5u) << manyAdded;
}

// Each call of an application's methods writes a line, also the calls of a stranger for an id that
// is no application's: they are a few a minute, however many the stranger makes.
TEST_F(PushDaemonProcess, FiveHundredRegistrationsAndFetchesOfNobodyAddAFewLinesToTheLog)
{
    const std::size_t before = log().size();
    const std::string id = R"(org.example.\u001b[31m\n)" + std::string(4096, 'x');
    TestSupport::BusFlood flood{systemBus().address(), BusName, "/ru/zylnet/PushwellDaemon", BusName, "Registrate", "s",
                                "[\"" + id + "\"]", 500};
    const auto registrations = TestSupport::sendFlood(flood, 65534);
    EXPECT_EQ(registrations.out, R"({"org.freedesktop.DBus.Error.Failed": 500})") << registrations.err;
    flood.method = "GetPushNotifications";
    const auto fetches = TestSupport::sendFlood(flood, 65534);
    EXPECT_EQ(fetches.out, R"({"ok": 500})") << fetches.err;

    const std::string added = log().substr(before);
    EXPECT_LT(added.size(), 4096u) << added.substr(0, 4096);
    EXPECT_NE(added.find("Application org.example.\\x1b[31m\\x0axxx"), std::string::npos) << added;
}

TEST_F(PushDaemonProcess, SecondInstanceFindsTheNameTakenAndExits)
{
    const auto second = Process::run({PUSHWELL_DAEMON_PROGRAM}, options());
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_NE(second.err.find("Service name is already in use"), std::string::npos) << second.err;
}

TEST_F(PushDaemonProcess, IntrospectionListsEveryMemberWithTheRecordListType)
{
    const auto result = Process::run(
        {"busctl", "--address=" + systemBus().address(), "introspect", BusName, "/ru/zylnet/PushwellDaemon", BusName});
    EXPECT_NE(result.out.find("a(ssssssu)"), std::string::npos) << result.out;
    for (const char *member : {".CreateNotification", ".LaunchApplication", ".AuthorizationFailed", ".UseAPIVersion"})
        EXPECT_NE(result.out.find(member), std::string::npos) << member;
}

TEST_F(PushDaemonProcess, OnlineDaemonDeliversAServerPushToItsApplicationAndConfirmsIt)
{
    Talvor::PushNotifications::registerPushTypes();
    PushTest::PushTestServer server;
    ASSERT_TRUE(server.listenLocal());
    // The application is this test program.
    installed.install(QStringLiteral("org.example.app"), fs::read_symlink("/proc/self/exe"));
    restartOnline(server);
    ASSERT_TRUE(waitForEvents([&] { return server.count(DeviceFrame::Kind::Connect) == 1; }, std::chrono::seconds(20)))
        << log();
    PushTest::DaemonPeer application(systemBus().address());
    PushTest::DaemonPeer bystander(systemBus().address());

    ASSERT_EQ(application.call(QStringLiteral("Registrate"), {QStringLiteral("org.example.app")}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitForEvents([&] {
        return !application.signalsNamed(QStringLiteral("RegistrationStatus")).isEmpty();
    })) << log();
    const auto status = application.signalsNamed(QStringLiteral("RegistrationStatus")).first().arguments();
    const QString registrationId = status.value(0).toString();
    EXPECT_FALSE(registrationId.isEmpty());
    EXPECT_EQ(status.value(1).toInt(), 0);
    EXPECT_EQ(server.frames(DeviceFrame::Kind::Registration).first().applicationId, QStringLiteral("org.example.app"));

    application.call(QStringLiteral("UpdateWindowStatus"), {false});
    server.sendPush(QStringLiteral("org.example.app"), registrationId, QStringLiteral("p1"), QStringLiteral("payload"));
    ASSERT_TRUE(waitForEvents([&] {
        return !application.signalsNamed(QStringLiteral("NotificationsAvailable")).isEmpty();
    })) << log();
    const auto reply = application.call(QStringLiteral("GetPushNotifications"), {QStringLiteral("org.example.app")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.signature(), QStringLiteral("a(ssssssu)"));
    const auto pushes = qdbus_cast<PushList>(reply.arguments().value(0));
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes.first().data, QStringLiteral("payload"));
    ASSERT_TRUE(waitForEvents([&] { return server.count(DeviceFrame::Kind::Confirmation) == 1; })) << log();
    const auto confirmation = server.frames(DeviceFrame::Kind::Confirmation).first();
    EXPECT_EQ(confirmation.pushId, QStringLiteral("p1"));
    EXPECT_TRUE(confirmation.forwarded);
    // Both signals were addressed to the application alone. Broadcasts such as a readiness change after a
    // reconnect on a busy machine may reach the bystander; the application's own signals may not.
    for (const QString &member : {QStringLiteral("RegistrationStatus"), QStringLiteral("NotificationsAvailable")})
        EXPECT_TRUE(bystander.signalsNamed(member).isEmpty()) << member.toStdString();
}
