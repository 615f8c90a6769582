#include "InstallHelpers.h"
#include "tests/GdbusCall.h"

#include "support/BusNames.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/ScratchRoot.h"
#include "support/StandIn.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using InstallTests::hasProgram;
using InstallTests::readFile;
using InstallTests::valuesOf;

constexpr uid_t Nobody = 65534;

const std::string DaemonUnit = "lib/systemd/system/pkm-daemon.service";
const std::string MigrationUnit = "lib/systemd/system/pkm-migration-launcher.service";
const std::string Policy = "share/dbus-1/system.d/ru.zyl.PKM.conf";
const std::string Activation = "share/dbus-1/system-services/ru.zyl.PKM.service";

/// `cmake --install` of this build tree with the given prefix, into DESTDIR when one is given.
void installTree(const std::string &prefix, const std::optional<std::string> &destdir = std::nullopt)
{
    const ProcessResult result = InstallTests::installTree(prefix, destdir);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
}

/// Runs argv as the unprivileged user "nobody", without supplementary groups.
ProcessResult runAsNobody(const std::vector<std::string> &argv)
{
    const std::string id = std::to_string(Nobody);
    std::vector<std::string> command{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return Process::run(command);
}

/// A gdbus call by "nobody" on the system bus of the environment.
ProcessResult callAsNobody(const std::string &destination, const std::string &path, const std::string &method,
                           const std::vector<std::string> &arguments = {})
{
    std::vector<std::string> argv{"gdbus",     "call",          "--system", "--timeout", "30",  "--dest",
                                  destination, "--object-path", path,       "--method",  method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runAsNobody(argv);
}

/// The tree installed once per test program into a fresh prefix.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_prefix = std::make_unique<TempDir>("installed-tree");
        installTree(s_prefix->path().string());
    }

    static void TearDownTestSuite() { s_prefix.reset(); }

    static fs::path prefix() { return s_prefix->path(); }
    static fs::path installed(const fs::path &relative) { return prefix() / relative; }
    static fs::path program(const std::string &name) { return prefix() / TALVOR_INSTALL_BINDIR / name; }

private:
    static inline std::unique_ptr<TempDir> s_prefix;
};

TEST_F(InstalledTree, PlacesTheServiceFilesNamingTheInstalledPrefixButNeverTheStagingFolder)
{
    struct Case {
        std::string description;
        std::string prefix;
        std::optional<std::string> destdir;
    };
    const TempDir staging("installed-tree-staging");
    const std::vector<Case> cases{
        {"plain prefix", prefix().string(), std::nullopt},
        {"package staging", "/usr", staging.path().string()},
    };
    for (const auto &[description, installPrefix, destdir] : cases) {
        SCOPED_TRACE(description);
        if (destdir)
            installTree(installPrefix, destdir);
        const fs::path root = fs::path(destdir.value_or("/")) / fs::path(installPrefix).relative_path();
        for (const std::string &file : {Policy, Activation, DaemonUnit, MigrationUnit})
            EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
        const std::string bindir = (fs::path(installPrefix) / TALVOR_INSTALL_BINDIR).string();
        for (const std::string name : {"pkm-daemon", "pkm-migration-launcher"}) {
            const auto perms = fs::status(root / TALVOR_INSTALL_BINDIR / name).permissions();
            EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << name;
        }
        const std::string activation = "[D-BUS Service]\nName=ru.zyl.PKM\nExec=" + bindir +
                                       "/pkm-daemon\nUser=root\nSystemdService=pkm-daemon.service\n";
        EXPECT_EQ(readFile(root / Activation), activation);
        EXPECT_EQ(valuesOf(root / DaemonUnit, "ExecStart"), std::vector{bindir + "/pkm-daemon"});
        EXPECT_EQ(valuesOf(root / MigrationUnit, "ExecStart"), std::vector{bindir + "/pkm-migration-launcher"});
    }
}

TEST_F(InstalledTree, InstalledProgramsAreNoPlatformStandIns)
{
    // The stand-ins replace the device's own platform for tests and the demo; one installed with the
    // system would shadow or fake a platform program (the signing tool signs with test keys).
    std::set<std::string> standIns;
    for (const auto &entry : fs::recursive_directory_iterator(fs::path(TALVOR_BUILD_DIR) / "platform")) {
        if (entry.is_regular_file() && (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none)
            standIns.insert(entry.path().filename().string());
    }
    for (const auto &entry : fs::directory_iterator(installed(TALVOR_INSTALL_BINDIR)))
        EXPECT_FALSE(standIns.count(entry.path().filename().string())) << entry.path();
}

TEST_F(InstalledTree, TheBridgesDriverSocketFolderIsOpenToAllButOnlyItsOwnerMakesFilesInIt)
{
    // Without it the drivers' socket cannot be made; writable by others, anyone could lay a socket of
    // its own in the bridge's place.
    const fs::path folder = installed("share/qt5/vexil-driver");
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755));
}

TEST_F(InstalledTree, UnitsPassSystemdVerificationAndRunTheMigrationOnceBeforeTheDaemon)
{
    if (!hasProgram("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    for (const std::string &unit : {DaemonUnit, MigrationUnit}) {
        // Without systemd as process 1: no generators, no manual pages. Warnings fail the unit
        // too, since systemd-analyze ignores an unknown key or a bad value with exit status 0.
        const ProcessResult verify =
            Process::run({"systemd-analyze", "verify", "--man=no", "--generators=no", installed(unit).string()});
        EXPECT_EQ(verify.exitCode, 0) << unit << "\n" << verify.out << verify.err;
        EXPECT_EQ(verify.out + verify.err, "") << unit;
    }
    EXPECT_EQ(valuesOf(installed(MigrationUnit), "Type"), std::vector<std::string>{"oneshot"});
    EXPECT_EQ(valuesOf(installed(MigrationUnit), "Before"), std::vector<std::string>{"pkm-daemon.service"});
    const auto after = valuesOf(installed(DaemonUnit), "After");
    EXPECT_NE(std::find(after.begin(), after.end(), "pkm-migration-launcher.service"), after.end());
    EXPECT_EQ(valuesOf(installed(DaemonUnit), "Wants"), std::vector<std::string>{"pkm-migration-launcher.service"});
}

TEST_F(InstalledTree, MigrationLauncherRunsFromThePrefixAndStampsItsSteps)
{
    const ScratchRoot root;
    // What the unit's state directories give the launcher on a device.
    fs::create_directories(root("/var/lib/pkm"));
    fs::create_directories(root("/var/lib/trusted-sources"));

    const ProcessResult run = Process::run({program("pkm-migration-launcher").string()});

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const std::string stamp : {".migration_done", ".migration_skid_done", ".migration_seald_done"})
        EXPECT_TRUE(fs::exists(root("/var/lib/pkm") / stamp)) << stamp << "\n" << run.out << run.err;
}

/// A system bus as a device runs it: a copy of the machine's system-bus configuration (which
/// denies by default), with the installed policy folder and activation folder in place of the
/// machine's. The bus runs as root and starts activated services itself, with its own
/// environment (so the scratch root reaches them), where a device has a setuid helper.
class InstalledSystemBus : public InstalledTree {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the package manager's name may only be owned by root, and the "
                            "calls of another user are made through setpriv";
        if (!fs::exists(MachineConfiguration))
            GTEST_SKIP() << "the machine's system-bus configuration " << MachineConfiguration
                         << " is missing (package dbus)";
        // Other users must reach the socket.
        fs::permissions(m_busDir.path(), fs::perms(0755));
        fs::create_directories(m_root("/var/lib/trusted-sources"));
        const fs::path config = m_busDir.write("system.conf", configuration());
        const std::string log = (m_busDir / "bus.log").string();
        m_bus = std::make_unique<Process>(
            std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()},
            busOptions(), log, log);
        ASSERT_TRUE(waitFor([&] { return answers() || !m_bus->running(); })) << "the bus did not start: " << busLog();
        ASSERT_TRUE(m_bus->running()) << "the bus refused its configuration: " << busLog();
        m_address = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address());
    }

    void TearDown() override
    {
        m_daemon.reset();
        stopActivatedDaemon();
        m_bus.reset();
    }

    bool answers() const
    {
        return Process::run({"gdbus", "call", "--address", address(), "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"})
                   .exitCode == 0;
    }

    /// How the bus runs: in the machine's environment unless a fixture needs another.
    virtual Process::Options busOptions() const { return {}; }
    /// Policy that the bus applies before the installed policies; none on the machine's bus.
    virtual std::string busDefaults() const { return {}; }
    /// Policies a fixture adds for the platform's stand-ins, which install none.
    virtual std::string standInPolicies() const { return {}; }

    std::string address() const { return "unix:path=" + socket().string(); }
    fs::path socket() const { return m_busDir / "system_bus_socket"; }
    std::string busLog() const { return readFile(m_busDir / "bus.log"); }

    /// The process id of the owner of the package manager's name.
    static pid_t daemonPid()
    {
        const ProcessResult result = Process::run({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus",
                                                   "--object-path", "/org/freedesktop/DBus", "--method",
                                                   "org.freedesktop.DBus.GetConnectionUnixProcessID", "ru.zyl.PKM"});
        // "(uint32 1234,)"
        const auto number = result.out.find_first_of("0123456789", result.out.find(' '));
        if (result.exitCode != 0 || number == std::string::npos)
            throw std::runtime_error("no owner of ru.zyl.PKM: " + result.err);
        return static_cast<pid_t>(std::stol(result.out.substr(number)));
    }

    /// The bus started the daemon, so it is not our child: it is stopped by its process id.
    void stopActivatedDaemon()
    {
        if (!m_activatedPid)
            return;
        ::kill(*m_activatedPid, SIGTERM);
        EXPECT_TRUE(waitFor([&] { return !waitForNameOwner(address(), "ru.zyl.PKM", 0ms); }))
            << "the activated daemon did not end";
        m_activatedPid.reset();
    }

    static constexpr const char *MachineConfiguration = "/usr/share/dbus-1/system.conf";

    ScratchRoot m_root;
    TempDir m_busDir{"installed-system-bus"};
    std::unique_ptr<Process> m_bus;
    std::unique_ptr<ScopedEnv> m_address;
    std::unique_ptr<Process> m_daemon;
    std::optional<pid_t> m_activatedPid;

private:
    /// The machine's configuration with the device's folders swapped for the installed ones; each
    /// swap must find its line, so that a changed configuration fails here and not in a subtle way.
    std::string configuration() const
    {
        const fs::path dbus = prefix() / "share/dbus-1";
        const std::vector<std::pair<std::string, std::string>> swaps{
            {"<user>messagebus</user>", ""},
            {"<fork/>", ""},
            {"<pidfile>/run/dbus/pid</pidfile>", ""},
            {"<syslog/>", ""},
            {"<servicehelper>/usr/lib/dbus-1.0/dbus-daemon-launch-helper</servicehelper>", ""},
            {"<standard_system_servicedirs/>", "<servicedir>" + (dbus / "system-services").string() + "</servicedir>"},
            {"<listen>unix:path=/run/dbus/system_bus_socket</listen>",
             "<listen>unix:path=" + socket().string() + "</listen>"},
            {"<includedir>system.d</includedir>",
             busDefaults() + "<includedir>" + (dbus / "system.d").string() + "</includedir>"},
            {"<includedir>/etc/dbus-1/system.d</includedir>", ""},
            {"<include ignore_missing=\"yes\">/etc/dbus-1/system.conf</include>", ""},
            {"<include ignore_missing=\"yes\">/etc/dbus-1/system-local.conf</include>", ""},
        };
        std::string text = readFile(MachineConfiguration);
        for (const auto &[from, to] : swaps) {
            const auto at = text.find(from);
            if (at == std::string::npos)
                throw std::runtime_error(std::string(MachineConfiguration) + " has no " + from);
            text.replace(at, from.size(), to);
        }
        text.insert(text.rfind("</busconfig>"), standInPolicies());
        return text;
    }
};

TEST_F(InstalledSystemBus, OnlyRootOwnsTheNameAndAnyUserMayCallWhileTheDaemonDecidesWhoChangesPackages)
{
    const ProcessResult takeover = callAsNobody("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.RequestName", {"ru.zyl.PKM", "0"});
    EXPECT_EQ(errorNameOf(takeover), "org.freedesktop.DBus.Error.AccessDenied") << takeover.out;

    const TempDir logDir("installed-pkm-daemon");
    const std::string log = (logDir / "daemon.log").string();
    m_daemon = std::make_unique<Process>(std::vector<std::string>{program("pkm-daemon").string()}, Process::Options{},
                                         log, log);
    ASSERT_TRUE(waitForNameOwner(address(), "ru.zyl.PKM")) << readFile(log) << busLog();

    struct Call {
        std::string path;
        std::string method;
        std::vector<std::string> arguments;
        std::string expectedError; // empty: answered
    };
    const std::string denied = "org.freedesktop.DBus.Error.AccessDenied";
    const std::string unauthorized = "ru.zyl.PKM.Error.UnauthorizedAccess";
    const std::vector<Call> calls{
        {"/ru/zyl/PKM", "ru.zyl.PKM.GetPackageList", {}, ""},
        {"/ru/zyl/PKM", "ru.zyl.PKM.Install", {"/nonexistent.rpm", "{'ShowNotifications': <false>}"}, unauthorized},
        {"/ru/zyl/PKM", "ru.zyl.PKM.Remove", {"ru.example.viewer", "{}"}, unauthorized},
        {"/ru/zyl/PKM/TrustedSources",
         "org.freedesktop.DBus.Properties.Get",
         {"ru.zyl.PKM.TrustedSources", "MissingSourceAllowed"},
         ""},
        {"/ru/zyl/PKM/TrustedSources",
         "org.freedesktop.DBus.Properties.Set",
         {"ru.zyl.PKM.TrustedSources", "MissingSourceAllowed", "<true>"},
         "ru.zyl.PKM.TrustedSources.Error.UnauthorizedAccess"},
        {"/ru/zyl/PKM", "org.freedesktop.DBus.Introspectable.Introspect", {}, ""},
        // Nothing beyond the package manager's interfaces is open.
        {"/ru/zyl/PKM", "org.freedesktop.DBus.Peer.Ping", {}, denied},
    };
    for (const auto &[path, method, arguments, expectedError] : calls) {
        const ProcessResult result = callAsNobody("ru.zyl.PKM", path, method, arguments);
        EXPECT_EQ(errorNameOf(result), expectedError) << method << "\n" << result.out << result.err;
    }
    // The refusal of Install was the daemon's own, not the bus's.
    EXPECT_NE(readFile(log).find("Unauthorized access attempt from the sender: "), std::string::npos) << readFile(log);
}

TEST_F(InstalledSystemBus, ACallToTheUnstartedNameStartsTheInstalledDaemon)
{
    const ProcessResult list = callAsNobody("ru.zyl.PKM", "/ru/zyl/PKM", "ru.zyl.PKM.GetPackageList");
    ASSERT_EQ(list.exitCode, 0) << list.err << busLog();
    EXPECT_EQ(list.out, "(@aa{ss} [],)\n");

    m_activatedPid = daemonPid();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*m_activatedPid) + "/exe"), program("pkm-daemon"));
}

/// A caller of the installed bus: its user id and its supplementary groups (none for an empty list).
struct BusUser {
    uid_t uid;
    std::vector<gid_t> groups;
};

constexpr gid_t UsersGroup = 100;
constexpr gid_t PrivilegedGroup = 990;
const BusUser Root{0, {}};
const BusUser DeviceUser{100000, {UsersGroup}};      // "alice", one of the device's users
const BusUser OtherAccount{100001, {}};              // "eve", an account that is not
const BusUser OtherDeviceUser{100002, {UsersGroup}}; // "bob", another of the device's users
const BusUser PrivilegedUser{1001, {PrivilegedGroup}};
const BusUser NobodyUser{Nobody, {}};

/// argv run as the user through setpriv (root runs it as it is).
std::vector<std::string> asUser(const BusUser &user, const std::vector<std::string> &argv)
{
    std::vector<std::string> command;
    if (user.uid != 0) {
        const std::string id = std::to_string(user.uid);
        command = {"setpriv", "--reuid=" + id, "--regid=" + id};
        if (user.groups.empty()) {
            command.push_back("--clear-groups");
        } else {
            std::string groups;
            for (const gid_t group : user.groups)
                groups += (groups.empty() ? "" : ",") + std::to_string(group);
            command.push_back("--groups=" + groups);
        }
        command.push_back("--");
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// Prints the member of every signal sent on the path, and ends at the signal "Marker".
const char *const SignalListener = R"(
import sys, dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
loop = GLib.MainLoop()
def heard(*arguments, member=None):
    print(member, flush=True)
    if member == "Marker":
        loop.quit()
bus.add_signal_receiver(heard, path=sys.argv[1], member_keyword="member")
# The bus handles a connection's messages in order: once this is answered, the match is in place.
bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", "", ())
print("ready", flush=True)
GLib.timeout_add_seconds(30, loop.quit)
loop.run()
)";

// Owns the name, sends "Started" on the path as its owner, gives the name up and sends "Marker".
const char *const SignalSender = R"(
import sys, dbus, dbus.lowlevel
name, path = sys.argv[1:3]
bus = dbus.SystemBus()
if bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit("could not own " + name)
def send(member):
    message = dbus.lowlevel.SignalMessage(path, "ru.zyl.Launchwright.Control1", member)
    message.append("org.example.App.instance_1")
    bus.send_message(message)
send("Started")
bus.release_name(name)
send("Marker")
bus.flush()
)";

/// The installed policies of the runtime manager pair on a bus that sees the device's user database
/// (through nss_wrapper): its users in the group "users", the group "privileged", and others.
class InstalledRuntimePolicies : public InstalledSystemBus {
protected:
    void SetUp() override
    {
        if (!fs::exists(Python))
            GTEST_SKIP() << Python << " is missing (package python3-dbus)";
        m_users.write("passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                "carol:x:1001:1001:carol:/nonexistent:/bin/sh\n"
                                "alice:x:100000:100000:alice:/nonexistent:/bin/sh\n"
                                "eve:x:100001:100001:eve:/nonexistent:/bin/sh\n"
                                "bob:x:100002:100002:bob:/nonexistent:/bin/sh\n"
                                "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
        m_users.write("group", "root:x:0:\nusers:x:100:alice,bob\nprivileged:x:990:carol\ncarol:x:1001:\n"
                               "alice:x:100000:\neve:x:100001:\nbob:x:100002:\nnogroup:x:65534:\n");
        InstalledSystemBus::SetUp();
    }

    Process::Options busOptions() const override
    {
        Process::Options options;
        options.env = {{"LD_PRELOAD", "libnss_wrapper.so"},
                       {"NSS_WRAPPER_PASSWD", (m_users / "passwd").string()},
                       {"NSS_WRAPPER_GROUP", (m_users / "group").string()}};
        return options;
    }

    std::string standInPolicies() const override
    {
        // The user manager's stand-in, which the system service asks who the current user is.
        return R"(<policy user="root"><allow own="org.kestraneos.usermanager"/></policy>
  <policy context="default"><allow send_destination="org.kestraneos.usermanager"/></policy>
)";
    }

    static constexpr const char *Python = "/usr/bin/python3";
    TempDir m_users{"installed-bus-users"};
};

TEST_F(InstalledRuntimePolicies, OnlyTheDevicesUsersMayOwnTheNameOfTheUsersRuntimeManager)
{
    const std::vector<std::pair<BusUser, std::string>> cases{
        {NobodyUser, "org.freedesktop.DBus.Error.AccessDenied"},
        {OtherAccount, "org.freedesktop.DBus.Error.AccessDenied"},
        {Root, "org.freedesktop.DBus.Error.AccessDenied"},
        {DeviceUser, ""},
    };
    for (const auto &[user, expectedError] : cases) {
        const ProcessResult result =
            Process::run(asUser(user, {"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.RequestName",
                                       "ru.zyl.Launchwright.User", "4"}));
        EXPECT_EQ(errorNameOf(result), expectedError) << user.uid << "\n" << result.out << result.err << busLog();
        if (expectedError.empty()) {
            EXPECT_EQ(result.out, "(uint32 1,)\n") << user.uid;
        }
    }
}

// Owns the user's runtime manager's name (queued behind its holder with "queue"), answers the
// forwarded Control1 call with its own user id and prints every call that reaches it.
const char *const RuntimeManagerName = R"(
import os, sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
class Control(dbus.service.Object):
    @dbus.service.method("ru.zyl.Launchwright.Control1", out_signature="s")
    def GetRunningApplications(self):
        print("call", flush=True)
        return "runtime manager of %d" % os.getuid()
control = Control(bus, "/ru/zyl/Launchwright/Control1")
flags = 0 if sys.argv[1] == "queue" else dbus.bus.NAME_FLAG_DO_NOT_QUEUE
print(bus.request_name("ru.zyl.Launchwright.User", flags), flush=True)
GLib.MainLoop().run()
)";

TEST_F(InstalledRuntimePolicies, TheSystemServiceForwardsToTheCurrentUsersRuntimeManagerBehindAnotherUsersHold)
{
    const TempDir run("installed-runtime-names");
    const auto owner = [&](const BusUser &user, const std::string &mode, const std::string &name) {
        const std::string out = (run / name).string();
        auto process = std::make_unique<Process>(asUser(user, {Python, "-c", RuntimeManagerName, mode}),
                                                 Process::Options{}, out, out + ".err");
        EXPECT_TRUE(waitFor([&] { return !readFile(out).empty() || !process->running(); })) << readFile(out + ".err");
        return process;
    };
    // Another device user's process holds the name; the current user's runtime manager waits in the queue.
    const auto holder = owner(OtherDeviceUser, "hold", "bob");
    ASSERT_EQ(readFile(run / "bob"), "1\n") << readFile(run / "bob.err") << busLog();
    const auto current = owner(DeviceUser, "queue", "alice");
    ASSERT_EQ(readFile(run / "alice"), "2\n") << readFile(run / "alice.err") << busLog();

    const StandIn users("usermanager-standin", address(), "org.kestraneos.usermanager",
                        R"({"methods": {"currentUser": {"reply": 100000}}})");
    // The service's root: it finds its callers' processes below it.
    const TempDir system("installed-runtime-system");
    fs::create_directory_symlink("/proc", system / "proc");
    Process::Options options;
    options.env = {{"LAUNCHWRIGHT_ROOTFS", system.path().string()},
                   {"LAUNCHWRIGHT_DAEMON_TIMEOUT", "60000"},
                   {"XDG_DATA_HOME", (system / "data").string()}};
    const std::string log = (system / "service.log").string();
    m_daemon =
        std::make_unique<Process>(std::vector<std::string>{program("launchwright-system").string()}, options, log, log);
    ASSERT_TRUE(waitForNameOwner(address(), "ru.zyl.Launchwright")) << readFile(log) << busLog();

    const ProcessResult call = Process::run({"gdbus", "call", "--system", "--timeout", "30", "--dest",
                                             "ru.zyl.Launchwright", "--object-path", "/ru/zyl/Launchwright/Control1",
                                             "--method", "ru.zyl.Launchwright.Control1.GetRunningApplications"});
    EXPECT_EQ(call.out, "('runtime manager of 100000',)\n") << call.err << readFile(log) << busLog();
    EXPECT_EQ(readFile(run / "alice"), "2\ncall\n");
    EXPECT_EQ(readFile(run / "bob"), "1\n");
}

TEST_F(InstalledRuntimePolicies, OnlyRootAndThePrivilegedGroupHearTheRuntimeManagersSignals)
{
    struct Sender {
        std::string name;
        std::string path;
        BusUser owner;
    };
    const std::vector<Sender> senders{
        {"ru.zyl.Launchwright.User", "/ru/zyl/Launchwright/Control1", DeviceUser},
        {"ru.zyl.Launchwright", "/ru/zyl/Launchwright/TaskInvokerSessions/push", Root},
    };
    const std::vector<std::pair<BusUser, std::string>> listeners{
        {Root, "Started\nMarker\n"},
        {PrivilegedUser, "Started\nMarker\n"},
        {NobodyUser, "Marker\n"},
        {DeviceUser, "Marker\n"},
    };
    for (const Sender &sender : senders) {
        SCOPED_TRACE(sender.name);
        const TempDir heard("installed-bus-heard");
        std::vector<std::unique_ptr<Process>> running;
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            const std::string out = (heard / std::to_string(i)).string();
            running.push_back(
                std::make_unique<Process>(asUser(listeners[i].first, {Python, "-c", SignalListener, sender.path}),
                                          Process::Options{}, out, out + ".err"));
            ASSERT_TRUE(waitFor([&] { return readFile(out).find("ready\n") == 0 || !running.back()->running(); }));
            ASSERT_EQ(readFile(out), "ready\n") << readFile(out + ".err");
        }
        const ProcessResult sent =
            Process::run(asUser(sender.owner, {Python, "-c", SignalSender, sender.name, sender.path}));
        ASSERT_EQ(sent.exitCode, 0) << sent.err << busLog();
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            EXPECT_EQ(running[i]->wait(20s), 0) << listeners[i].first.uid;
            EXPECT_EQ(readFile(heard / std::to_string(i)), "ready\n" + listeners[i].second) << listeners[i].first.uid;
        }
    }
}

/// The unlock screen as a device starts it, as root with its installed scene, on the installed bus.
class InstalledUnlockScreen : public InstalledRuntimePolicies {
protected:
    void SetUp() override
    {
        InstalledRuntimePolicies::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Process::Options options;
        options.env["XDG_DATA_DIRS"] = (prefix() / "share").string();
        options.env["QT_QPA_PLATFORM"] = "offscreen";
        options.env["QT_QUICK_BACKEND"] = "software";
        m_daemon =
            std::make_unique<Process>(std::vector<std::string>{program("latchscreen").string()}, options, log(), log());
        ASSERT_TRUE(waitFor([&] { return waitForNameOwner(address(), Compositor, 0ms) || !m_daemon->running(); }, 30s));
        ASSERT_TRUE(waitForNameOwner(address(), Compositor, 0ms)) << readFile(log()) << busLog();
    }

    std::string log() const { return (m_logDir / "latchscreen.log").string(); }

    /// Whoever owns the name makes the unlock screen quit, and a call hides or shows its window: only
    /// root owns it, and only root and the group "privileged" call it.
    void checkWhoOwnsAndCallsTheCompositor()
    {
        const std::string denied = "org.freedesktop.DBus.Error.AccessDenied";
        for (const BusUser &user : {NobodyUser, DeviceUser, OtherAccount, PrivilegedUser}) {
            const ProcessResult result = Process::run(asUser(
                user, {"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.RequestName", Compositor, "2"}));
            EXPECT_EQ(errorNameOf(result), denied) << user.uid << "\n" << result.out << result.err;
        }
        const std::vector<std::pair<BusUser, std::string>> callers{
            {Root, ""}, {PrivilegedUser, ""}, {NobodyUser, denied}, {DeviceUser, denied}, {OtherAccount, denied}};
        for (const auto &[user, expectedError] : callers) {
            for (const std::vector<std::string> &call :
                 {std::vector<std::string>{"org.tuvomobile.compositor.setUpdatesEnabled", "false"},
                  std::vector<std::string>{"org.tuvomobile.compositor.setUpdatesEnabled", "true"},
                  std::vector<std::string>{"org.tuvomobile.compositor.privateTopmostWindowProcessId"}}) {
                std::vector<std::string> argv{"gdbus",  "call",     "--system",      "--timeout", "30",
                                              "--dest", Compositor, "--object-path", "/",         "--method"};
                argv.insert(argv.end(), call.begin(), call.end());
                const ProcessResult result = Process::run(asUser(user, argv));
                EXPECT_EQ(errorNameOf(result), expectedError) << user.uid << " " << call.front() << "\n"
                                                              << result.out << result.err;
            }
        }
        EXPECT_TRUE(m_daemon->running()) << readFile(log());
        EXPECT_TRUE(waitForNameOwner(address(), Compositor, 0ms));
    }

    static constexpr const char *Compositor = "org.tuvomobile.compositor";
    TempDir m_logDir{"installed-latchscreen"};
};

TEST_F(InstalledUnlockScreen, OnlyRootOwnsTheCompositorNameAndOnlyRootAndThePrivilegedGroupCallIt)
{
    checkWhoOwnsAndCallsTheCompositor();
}

/// The same where the bus's own defaults let anyone own any name and call anything.
class InstalledUnlockScreenOnAPermissiveBus : public InstalledUnlockScreen {
protected:
    std::string busDefaults() const override
    {
        return R"(<policy context="default"><allow own="*"/><allow send_type="method_call"/></policy>)";
    }
};

TEST_F(InstalledUnlockScreenOnAPermissiveBus, StillOnlyRootOwnsTheCompositorNameAndOnlyRootAndThePrivilegedGroupCallIt)
{
    checkWhoOwnsAndCallsTheCompositor();
}

} // namespace
