// Which driver an application's name goes to, with the bridge as its socket unit starts it: drivers
// are real processes of the program that the application's desktop file names, run by root and by
// the user of the seat's active session.
#include "InstalledBridge.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <support/Process.h>
#include <support/Regex.h>
#include <support/qt/SpinUntil.h>

namespace {

using TestSupport::Process;
namespace fs = std::filesystem;

// As its user, a script of the application's own interpreter or of another one: connects to the
// drivers' socket (the first argument), announces the name of the second and answers every command
// with the third; prints "announced", and "closed" once the bridge has closed the connection. Given
// "runSleep", it answers and then runs /usr/bin/sleep, keeping the connection. With a fourth argument
// "fork" it prints "connected" and waits for SIGUSR1 before it announces; then it forks: the parent
// runs the program of the fifth argument and the child announces over the connection they share,
// once its parent runs that program.
const char *const ScriptedDriver = R"py(
import json, os, signal, socket, sys, time
path, name, value = sys.argv[1:4]
forks = len(sys.argv) > 4 and sys.argv[4] == "fork"
if forks:
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
s = socket.socket(socket.AF_UNIX)
s.connect(path)
if forks:
    print("connected", flush=True)
    signal.sigwait([signal.SIGUSR1])
    program, parent = sys.argv[5], os.getpid()
    if os.fork():
        os.execv(program, [program, "-c", "import signal; signal.pause()"])
    while os.readlink("/proc/%d/exe" % parent) != program:
        time.sleep(0.01)
s.sendall(json.dumps({"appConnect": {"appName": name}}).encode() + b"\n")
print("announced", flush=True)
decoder, pending = json.JSONDecoder(), ""
while True:
    got = s.recv(65536)
    if not got:
        break
    pending += got.decode()
    while pending:
        try:
            message, end = decoder.raw_decode(pending)
        except ValueError:
            break
        pending = pending[end:]
        s.sendall(json.dumps({"status": 0, "value": value}).encode())
        if message.get("action") == "runSleep":
            os.set_inheritable(s.fileno(), True)
            os.execv("/usr/bin/sleep", ["sleep", "600"])
print("closed", flush=True)
)py";

class InstalledDrivers : public InstalledBridge {
protected:
    /// Application `appName` whose program is a copy of the Python interpreter, so that its drivers
    /// can be scripts.
    fs::path interpreterApp(const std::string &appName)
    {
        const fs::path python = dir / "programs" / appName;
        fs::create_directories(python.parent_path());
        fs::permissions(python.parent_path(), fs::perms(0755));
        fs::copy_file(fs::canonical("/usr/bin/python3"), python);
        desktopFile(appName, python.string());
        return python;
    }

    /// The value of the answer to the tool's `action` (status 1 and "unknown_app": that text).
    static std::string answer(Peer &tool, const QByteArray &action, const QByteArray &params = {})
    {
        tool.send(BridgeWorld::command(action, params));
        return tool.reply().value("value").toString().toStdString();
    }

    /// Has the tool work with `appName` and waits until its driver answers `action` with `value`.
    static bool drives(Peer &tool, const std::string &appName, const std::string &value,
                       const QByteArray &action = "getElementText")
    {
        tool.send(BridgeWorld::command("initialize", QByteArray::fromStdString("[\"" + appName + "\"]")));
        return spinUntil([&] { return answer(tool, action) == value; });
    }

    /// Waits until process `pid` runs `program`.
    static bool runs(pid_t pid, const fs::path &program)
    {
        return spinUntil([&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
        });
    }
};

const QByteArray Typed = R"(["password-field","root-secret-later"])";

// A user who announced the application first stayed its driver when root started it: root's driver
// was refused, and what root's tool typed reached the user's process. Who runs the application now
// decides, in either order.
TEST_F(InstalledDrivers, GivesRootsToolRootsInstanceOfAnApplicationThatAUserAnnouncedFirst)
{
    const std::string app = "ru.root.app";
    const fs::path own = program(app);
    desktopFile(app, own.string() + " %U");
    const std::string user = R"({"getElementText":"user","setText":"by the user"})";
    const std::string root = R"({"getElementText":"root","setText":"by root"})";
    auto tool = connectTool();
    {
        SCOPED_TRACE("the user first, then root's instance with its driver");
        Process users(hooked(SessionUser, own, app, user));
        ASSERT_TRUE(drives(*tool, app, "user"));
        Process roots(hooked(0, own, app, root));
        ASSERT_TRUE(runs(roots.pid(), own));
        std::vector<std::string> answers;
        EXPECT_TRUE(spinUntil([&] { return answers.emplace_back(answer(*tool, "setText", Typed)) == "by root"; }));
        EXPECT_EQ(std::count(answers.begin(), answers.end(), "by the user"), 0);
    }
    {
        SCOPED_TRACE("the user first, then root's instance before its driver");
        Process users(hooked(SessionUser, own, app, user));
        ASSERT_TRUE(drives(*tool, app, "user"));
        Process roots(asUser(0, {own.string()}));
        ASSERT_TRUE(runs(roots.pid(), own));
        EXPECT_EQ(answer(*tool, "setText", Typed), "unknown_app");
        EXPECT_TRUE(waitLogged("Dropping the driver of " + app + " of user 100000 : the application runs as root now"));
    }
    {
        SCOPED_TRACE("root first, then the user");
        Process roots(hooked(0, own, app, root));
        ASSERT_TRUE(drives(*tool, app, "root"));
        Process users(hooked(SessionUser, own, app, user));
        EXPECT_TRUE(
            waitLogged("Refusing the announcement of " + app + " by user 100000 : the application runs as root"));
        EXPECT_EQ(answer(*tool, "setText", Typed), "by root");
    }
}

// A process that was no application connected, forked, and ran the application's program: its child
// announced over the connection they shared and became the application's driver.
TEST_F(InstalledDrivers, RefusesADriverWhoseProcessRanAnotherProgramWhenItConnected)
{
    const std::string app = "ru.forked.app";
    const fs::path python = interpreterApp(app);
    Process forking(asUser(SessionUser, {"/usr/bin/python3", "-c", ScriptedDriver, DriverSocket, app,
                                         "typed-for-the-app", "fork", python.string()}),
                    {}, (dir / "forking").string());
    ASSERT_TRUE(waitLogged("Peer process: " + std::to_string(forking.pid()) + " of user 100000 runs"));
    ::kill(forking.pid(), SIGUSR1);
    ASSERT_TRUE(runs(forking.pid(), python));
    EXPECT_TRUE(waitLogged("Refusing the announcement of " + app +
                           " by user 100000 : its process ran another program when it connected"));
    auto tool = connectTool();
    tool->send(BridgeWorld::command("initialize", QByteArray::fromStdString("[\"" + app + "\"]")));
    EXPECT_EQ(answer(*tool, "setText", R"(["field","typed"])"), "unknown_app");
}

// A second process of the application took its name from the first without a line in the log.
TEST_F(InstalledDrivers, RefusesASecondDriverOfTheSameUserForAConnectedName)
{
    const std::string app = "ru.twice.app";
    const fs::path own = program(app);
    desktopFile(app, own.string());
    auto tool = connectTool();
    Process first(hooked(SessionUser, own, app, R"({"getElementText":"first"})"));
    ASSERT_TRUE(drives(*tool, app, "first"));
    Process second(hooked(SessionUser, own, app, R"({"getElementText":"second"})"));
    EXPECT_TRUE(waitLogged("Refusing the announcement of " + app + " by user 100000 : it has a driver"));
    EXPECT_EQ(answer(*tool, "getElementText"), "first");
}

// A driver whose process went on to run another program kept receiving the tool's commands, each of
// which waited the whole forward time-out.
TEST_F(InstalledDrivers, DropsADriverWhoseProcessRunsAnotherProgramNow)
{
    const std::string app = "ru.exec.app";
    const fs::path python = interpreterApp(app);
    Process driver(asUser(SessionUser, {python.string(), "-c", ScriptedDriver, DriverSocket, app, "mine"}));
    auto tool = connectTool();
    ASSERT_TRUE(drives(*tool, app, "mine"));
    EXPECT_EQ(answer(*tool, "runSleep"), "mine");
    ASSERT_TRUE(runs(driver.pid(), "/usr/bin/sleep"));
    EXPECT_EQ(answer(*tool, "setText", R"(["field","typed"])"), "unknown_app");
    EXPECT_TRUE(waitLogged("Dropping the driver of " + app + " of user 100000 : its process runs /usr/bin/sleep now"));
}

// As its user: opens `count` connections to the drivers' socket and prints "open"; at SIGUSR1 closes
// them all, opens `count` others and prints "reopened".
const char *const Churn = R"(
import signal, socket, sys
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
path, count = sys.argv[1], int(sys.argv[2])
def open_all():
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX)
        s.connect(path)
        held.append(s)
    return held
held = open_all()
print("open", flush=True)
signal.sigwait([signal.SIGUSR1])
for s in held:
    s.close()
held = open_all()
print("reopened", flush=True)
signal.pause()
)";

// A connection was counted among its user's until the event loop came to its end: a user who closed
// connections and opened as many others while the bridge was busy was refused.
TEST_F(InstalledDrivers, CountsAConnectionOutWhenItsPeerClosesIt)
{
    const auto accepted = [this] {
        const std::string logged = log();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = logged.find("New connection for:", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    const std::size_t before = accepted();
    // More than half the connections that one user may hold, twice.
    constexpr int Count = 20;
    Process churn(asUser(SessionUser, {"/usr/bin/python3", "-c", Churn, DriverSocket, std::to_string(Count)}), {},
                  (dir / "churn").string());
    ASSERT_TRUE(spinUntil([&] { return accepted() == before + Count; }));
    // The bridge stopped, as a busy one comes to the connections' ends only after the new ones.
    ASSERT_EQ(::kill(bridgePid(), SIGSTOP), 0);
    ::kill(churn.pid(), SIGUSR1);
    const bool reopened = spinUntil([&] { return dir.read("churn") == "open\nreopened\n"; });
    ASSERT_EQ(::kill(bridgePid(), SIGCONT), 0);
    ASSERT_TRUE(reopened) << dir.read("churn");
    ASSERT_TRUE(spinUntil([&] { return accepted() == before + 2 * Count; }));
    // Whatever the bridge wrote of those connections is in the log once it answers a tool.
    auto tool = connectTool();
    tool->send(BridgeWorld::command("getTimeouts"));
    EXPECT_EQ(tool->receive(Replies::Timeouts), Replies::Timeouts);
    EXPECT_EQ(log().find("it has 32 open already"), std::string::npos);
}

} // namespace
