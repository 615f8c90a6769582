#include "InstalledBridge.h"

#include <QFile>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <support/Process.h>
#include <support/Regex.h>
#include <support/qt/SpinUntil.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The address sanitizer keeps freed memory aside for a while: sizes mean nothing there.
#ifdef __SANITIZE_ADDRESS__
constexpr bool MemoryCounts = false;
#else
constexpr bool MemoryCounts = true;
#endif

using namespace Replies;
using TestSupport::Process;
namespace fs = std::filesystem;

/// A number of the bridge's status file ("VmRSS:", "VmHWM:"), in kB.
long statusKb(pid_t pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).simplified().split(' ').value(0).toLong();
    }
    return -1;
}

/// Whether the driver of `appName` answers the tool `value` for `action`.
bool driverAnswers(Peer &tool, const QByteArray &appName, const QByteArray &action, const QString &value)
{
    tool.send(BridgeWorld::command("initialize", "[\"" + appName + "\"]"));
    return spinUntil([&] {
        tool.send(BridgeWorld::command(action));
        return tool.reply() == QJsonObject{{"status", 0}, {"value", value}};
    });
}

// As its user: connects to the drivers' socket (or, given host:port, the command port), sends the
// second argument's bytes in one write and prints "sent"; answers every later read with the third
// argument's bytes, if any; prints "closed" once the bridge has closed the connection. With a
// fourth argument "reset" it ends the connection with a reset instead, right after the write.
const char *const RawPeer = R"(
import socket, struct, sys
target, data = sys.argv[1], sys.argv[2].encode()
answer = sys.argv[3].encode() if len(sys.argv) > 3 else b""
if target.startswith("/"):
    s = socket.socket(socket.AF_UNIX)
    s.connect(target)
else:
    host, port = target.rsplit(":", 1)
    s = socket.create_connection((host, int(port)))
s.sendall(data)
if len(sys.argv) > 4 and sys.argv[4] == "reset":
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    print("reset", flush=True)
    sys.exit(0)
print("sent", flush=True)
try:
    while True:
        got = s.recv(65536)
        if not got:
            break
        if answer:
            s.sendall(answer)
except ConnectionResetError:
    pass
print("closed", flush=True)
)";

std::vector<std::string> rawPeer(uid_t uid, const std::string &target, const std::string &data,
                                 const std::string &answer = {}, const std::string &ending = {},
                                 const std::string &python = "/usr/bin/python3")
{
    std::vector<std::string> argv{python, "-c", RawPeer, target, data};
    if (!answer.empty() || !ending.empty())
        argv.push_back(answer);
    if (!ending.empty())
        argv.push_back(ending);
    return asUser(uid, argv);
}

std::string announcementOf(const std::string &appName)
{
    return announcement(QByteArray::fromStdString(appName)).toStdString();
}

TEST_F(InstalledBridge, TakesDriversOnTheFixedDriverSocket)
{
    auto tool = connectTool();
    Process driver({VEXIL_DRIVER_HOOK_DIR "/vexil-driver-standin", "--name", "demo"});
    EXPECT_TRUE(driverAnswers(*tool, "demo", "isUiDumpValid", "FULLY_INIT"));
}

// As another user: connects `count` times to the socket, whatever comes of each, and holds the
// connections until it is ended.
const char *const HoldScript = R"(
import signal, socket, sys
held = []
for _ in range(int(sys.argv[2])):
    try:
        s = socket.socket(socket.AF_UNIX)
        s.connect(sys.argv[1])
        held.append(s)
    except OSError:
        pass
print("holding", flush=True)
signal.pause()
)";

// Out of descriptors, Qt's local server closed the drivers' socket for good and removed its file:
// no driver could reach the bridge again until it was restarted.
TEST_F(InstalledBridge, KeepsTheDriversSocketWhenItRunsOutOfDescriptors)
{
    auto tool = connectTool();
    tool->send(BridgeWorld::command("getTimeouts"));
    EXPECT_EQ(tool->receive(Timeouts), Timeouts);
    // A few descriptors more than the bridge holds now.
    const std::string pid = std::to_string(bridgePid());
    const auto descriptors = [&pid] {
        return std::distance(fs::directory_iterator("/proc/" + pid + "/fd"), fs::directory_iterator());
    };
    const auto open = descriptors();
    ASSERT_EQ(Process::run({"prlimit", "--pid", pid, "--nofile=" + std::to_string(open + 4)}).exitCode, 0);
    auto holder = std::make_unique<Process>(asNobody({"/usr/bin/python3", "-c", HoldScript, DriverSocket, "16"}));
    EXPECT_TRUE(waitLogged("Out of file descriptors"));
    tool->send(BridgeWorld::command("getTimeouts"));
    EXPECT_EQ(tool->receive(Timeouts), Timeouts);

    // A driver that comes while the descriptors are still taken is closed unanswered, as it should.
    holder.reset();
    ASSERT_TRUE(spinUntil([&] { return descriptors() <= open; }));
    Process driver({VEXIL_DRIVER_HOOK_DIR "/vexil-driver-standin", "--name", "demo"});
    EXPECT_TRUE(driverAnswers(*tool, "demo", "findElement", ""));
    EXPECT_TRUE(fs::exists(DriverSocket));
}

// The refusal of the first announcement closed the connection inside its own read, the second was
// still handled and kept the closed connection, which was released soon after: the next
// announcement of the name, or a command for it, read freed memory and ended the bridge.
TEST_F(InstalledBridge, HandlesNothingMoreOfAConnectionThatARefusalClosed)
{
    // The application "mine" is a Python interpreter of its own, so that its drivers can be scripts.
    const fs::path python = dir / "programs" / "mine";
    fs::create_directories(python.parent_path());
    fs::permissions(python.parent_path(), fs::perms(0755));
    fs::copy_file(fs::canonical("/usr/bin/python3"), python);
    desktopFile("mine", python.string());
    Process refused(
        rawPeer(SessionUser, DriverSocket, announcementOf("notrunning") + announcementOf("mine"), {}, {}, python), {},
        (dir / "refused").string());
    ASSERT_TRUE(spinUntil([&] { return !refused.running(); }));
    EXPECT_EQ(dir.read("refused"), "sent\nclosed\n");
    Process second(
        rawPeer(SessionUser, DriverSocket, announcementOf("mine"), R"({"status":0,"value":"second"})", {}, python));
    auto tool = connectTool();
    EXPECT_TRUE(driverAnswers(*tool, "mine", "findElement", "second")) << log();
    EXPECT_TRUE(bridgeRuns());
}

// A reply flushed to a tool that had reset its connection ended the connection inside its own
// read as well: the announcement that followed kept it, and another tool's command for that name
// read freed memory.
TEST_F(InstalledBridge, HandlesNothingMoreOfAToolThatLeftWithMessagesInFlight)
{
    const std::string target = "127.0.0.1:" + std::to_string(Port);
    const std::string messages =
        (BridgeWorld::command("getStatus") + BridgeWorld::command("getStatus")).toStdString() + announcementOf("zz");
    auto tool = connectTool();
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(Process::run(rawPeer(0, target, messages, {}, "reset")).exitCode, 0);
        tool->send(BridgeWorld::command("initialize", R"(["zz"])") +
                   BridgeWorld::command("queryAppState", R"(["zz"])"));
        const QJsonObject reply = tool->reply();
        ASSERT_TRUE(bridgeRuns()) << log();
        if (reply.value("value") != "NOT_RUNNING") {
            // The tool's connection outlived the reset: its announcement stands until it is lost.
            tool->send(BridgeWorld::command("getTimeouts"));
            EXPECT_EQ(tool->receive(Timeouts), Timeouts);
        }
    }
    tool->send(BridgeWorld::command("getTimeouts"));
    EXPECT_EQ(tool->receive(Timeouts), Timeouts);
}

/// The tool's getTimeouts is answered: the bridge is not stuck.
bool answersAtOnce(Peer &tool)
{
    tool.send(BridgeWorld::command("getTimeouts"));
    return tool.receive(Timeouts) == Timeouts;
}

// The announced name was a path: the desktop file of "../../../home/u/f", a FIFO, stopped the
// bridge for good, and a link to /dev/zero would have filled its memory.
TEST_F(InstalledBridge, NeverReadsAnAnnouncedNameAsAPathNorAFileThatIsNoRegularOne)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ASSERT_EQ(::mkfifo((home / "f.desktop").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", home / "z.desktop");
    ASSERT_EQ(::mkfifo((fs::path(ApplicationsDir) / "fifo-app.desktop").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", fs::path(ApplicationsDir) / "zero-app.desktop");
    const std::string up = "../../.." + home.string();
    const struct {
        std::string name;
        std::string refusal;
    } table[] = {
        {up + "/f", "it is no application id"},
        {up + "/z", "it is no application id"},
        {"fifo-app", "only a driver inside the application's own process"},
        {"zero-app", "only a driver inside the application's own process"},
        {std::string(300, 'a'), "it is no application id"},
        {"bell\a", "it is no application id"},
    };
    auto tool = connectTool();
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        Process driver(rawPeer(SessionUser, DriverSocket, announcementOf(row.name)), {}, (dir / "driver").string());
        EXPECT_TRUE(spinUntil([&] { return !driver.running(); }));
        EXPECT_TRUE(answersAtOnce(*tool));
        EXPECT_TRUE(waitLogged("by user 100000 : " + row.refusal));
    }
}

// A user who gave a process of its own the name of an application that runs as root was taken as
// that application's driver, and root's real driver was refused: root's tool typed its password
// into the other user's process.
TEST_F(InstalledBridge, TakesNoOtherUsersProcessForTheDriverOfARootApplication)
{
    const std::string app = "ru.example.rootapp";
    const fs::path own = program(app);
    desktopFile(app, own.string() + " %U");
    // The application as root, not yet with its driver.
    Process running(asUser(0, {own.string()}));
    const auto refusedAs = [&](const std::vector<std::string> &argv, const std::string &why) {
        Process impostor(argv);
        return waitLogged("Refusing the announcement of " + app + " by user 100000 : " + why);
    };
    // Another program under the application's name, and the application's own program run by the user.
    EXPECT_TRUE(refusedAs(hooked(SessionUser, program("impostor"), app, R"({"setText":"by the impostor"})", app),
                          "only a driver inside the application's own process"));
    EXPECT_TRUE(
        refusedAs(hooked(SessionUser, own, app, R"({"setText":"by the impostor"})"), "the application runs as root"));

    Process rootDriver({VEXIL_DRIVER_HOOK_DIR "/vexil-driver-standin", "--name", app, "--script",
                        dir.write("root.json", R"({"setText":"by root"})").string()});
    auto tool = connectTool();
    EXPECT_TRUE(driverAnswers(*tool, QByteArray::fromStdString(app), "getElementText", ""));
    tool->send(BridgeWorld::command("setText", R"(["password-field","hunter2"])"));
    EXPECT_EQ(tool->reply().value("value"), "by root");
    EXPECT_EQ(log().find("Refusing the announcement of " + app + " by user 0"), std::string::npos);
}

// Every login made its user the session's: a second login (ssh, su through the session manager)
// could drive the applications it ran under the names of the device user's.
TEST_F(InstalledBridge, TakesTheDriversOfTheSeatsActiveSessionNotOfTheLatestLogin)
{
    const uid_t other = SessionUser + 1;
    login1("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddUser", {std::to_string(other), "other", "true"});
    login1("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.EmitSignal",
           {"org.freedesktop.login1.Manager", "UserNew", "uo",
            "[<uint32 " + std::to_string(other) + ">, <objectpath '/org/freedesktop/login1/user/" +
                std::to_string(other) + "'>]"});
    ASSERT_TRUE(waitLogged("userNew.* " + std::to_string(other)));

    const fs::path app = program("viewer");
    desktopFile("viewer", app.string());
    {
        Process remote(hooked(other, app, "viewer"));
        EXPECT_TRUE(waitLogged("announcement of viewer by user 100001 : only root, the bridge's user and the user of "
                               "the seat's active session"));
    }
    auto tool = connectTool();
    {
        Process local(hooked(SessionUser, app, "viewer"));
        EXPECT_TRUE(driverAnswers(*tool, "viewer", "isUiDumpValid", "FULLY_INIT"));
    }

    // The other user takes over the seat: now its drivers are taken.
    login1("/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
           {"c2", "seat0", std::to_string(other), "other", "true"});
    ASSERT_TRUE(waitLogged("The user of the seat's active session: 100001"));
    const fs::path editor = program("editor");
    desktopFile("editor", editor.string());
    Process switched(hooked(other, editor, "editor"));
    EXPECT_TRUE(driverAnswers(*tool, "editor", "isUiDumpValid", "FULLY_INIT"));
}

/// The commands whose parameters the log never shows, each typing `marker`.
std::vector<std::string> typingCommands(const std::string &marker)
{
    const std::string m = '"' + marker + '"';
    return {
        R"({"cmd":"action","action":"setText","params":["password-field",)" + m + "]}",
        R"({"cmd":"action","action":"mobile: setText","params":["password-field",)" + m + "]}",
        R"({"cmd":"action","action":"sendKeys","params":[)" + m + "]}",
        R"({"cmd":"action","action":"keys","params":[[)" + m + "]]}",
        R"({"cmd":"action","action":"setValue","params":["field",)" + m + "]}",
        R"({"cmd":"action","action":"replaceValue","params":["field",)" + m + "]}",
        R"({"cmd":"action","action":"typeText","params":[)" + m + "]}",
        R"({"cmd":"action","action":"execute","params":["app:login",[)" + m + "]]}",
        R"({"cmd":"action","action":"executeAsync","params":["app:login",[)" + m + "]]}",
        R"({"cmd":"action","action":"execute","params":["system:unlock",[)" + m + R"(,["/nonexistent/sck.1"]]]})",
        R"({"cmd":"action","action":"execute","params":["system:shell",["/bin/true",[)" + m + "]]]}",
        R"({"cmd":"action","action":"execute","params":["system:shell",["/bin/echo",[)" + m + "]]]}",
        R"({"cmd":"action","action":"execute","params":["system:shellIncludeStderr",["/bin/echo",[)" + m + "]]]}",
        R"({"cmd":"action","action":"execute","params":["mobile: setText",[{"text":)" + m + "}]]}",
        R"({"cmd":"action","action":"handleMobile","params":["mobile: setText",[)" + m + "]]}",
    };
}

// setText's text, typed into a password field, was written on two lines of the log.
TEST_F(InstalledBridge, NeverLogsWhatAToolTypesOrTransfers)
{
    const std::string marker = "hunter2-typed-secret";
    const std::string encoded = QByteArray::fromStdString(marker).toBase64().toStdString();
    const fs::path pulled = dir.write("pulled", marker);
    Process driver({VEXIL_DRIVER_HOOK_DIR "/vexil-driver-standin", "--name", "typing"});
    auto tool = connectTool();
    ASSERT_TRUE(driverAnswers(*tool, "typing", "isUiDumpValid", "FULLY_INIT"));
    std::vector<std::string> commands = typingCommands(marker);
    commands.push_back(R"({"cmd":"action","action":"pushFile","params":[")" + (dir / "pushed").string() + R"(",")" +
                       encoded + "\"]}");
    commands.push_back(R"({"cmd":"action","action":"pullFile","params":[")" + pulled.string() + "\"]}");
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        tool->send(QByteArray::fromStdString(command + "\n"));
        tool->reply();
    }
    EXPECT_EQ(dir.read("pushed"), marker);
    EXPECT_TRUE(answersAtOnce(*tool));
    const std::string logged = log();
    EXPECT_EQ(logged.find(marker), std::string::npos) << logged;
    EXPECT_EQ(logged.find(encoded.substr(0, 16)), std::string::npos) << logged;
    // Each line still begins with the operation's signature.
    EXPECT_TRUE(TestSupport::regexSearch(logged, "\nbool QABridge::processAppiumCommand\\(ITransportClient\\*, const "
                                                 "QString&, const QVariantList&\\) TCPSocketClient\\(0x[0-9a-f]+\\) "
                                                 "setTextCommand\\(<redacted>\\)"))
        << logged;
}

// A driver's answer to getText("password-field") was logged whole, with a debug line of every
// message that arrives.
TEST_F(InstalledBridge, NeverLogsWhatTheApplicationAnswers)
{
    const std::string marker = "hunter2-answered-secret";
    const std::string m = '"' + marker + '"';
    std::string script = R"({"isUiDumpValid":)" + m;
    for (const char *action : {"setText", "sendKeys", "keys", "setValue", "replaceValue", "typeText", "execute",
                               "getText", "activateApp", "queryAppState", "closeApp"})
        script += std::string(",\"") + action + "\":" + m;
    Process driver({VEXIL_DRIVER_HOOK_DIR "/vexil-driver-standin", "--name", "answering", "--script",
                    dir.write("answering.json", script + "}").string()});
    auto tool = connectTool();
    ASSERT_TRUE(driverAnswers(*tool, "answering", "isUiDumpValid", QString::fromStdString(marker)));
    std::vector<std::string> commands = typingCommands("typed");
    commands.push_back(R"({"cmd":"action","action":"getText","params":["password-field"]})");
    commands.push_back(R"({"cmd":"action","action":"launchApp"})");
    commands.push_back(R"({"cmd":"action","action":"queryAppState","params":["answering"]})");
    commands.push_back(R"({"cmd":"action","action":"closeApp"})");
    int answered = 0;
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        tool->send(QByteArray::fromStdString(command + "\n"));
        answered += tool->reply().value("value") == QString::fromStdString(marker);
    }
    // Every command but the bridge's own "system:" routes reached the driver; closeApp relays nothing.
    EXPECT_EQ(answered, int(commands.size()) - 5);
    EXPECT_TRUE(answersAtOnce(*tool));
    const std::string logged = log();
    EXPECT_EQ(logged.find(marker), std::string::npos) << logged;
    EXPECT_TRUE(TestSupport::regexSearch(logged, "ITransportServer::handle.* Command: <a reply of [0-9]+ bytes>"));
}

// As root: sends `count` pullFile commands for the file at once on one connection and prints
// "sent"; reads nothing until SIGUSR1 comes, then reads until `count` replies of `size` bytes each
// have arrived and prints how many did.
const char *const PipelinedPulls = R"(
import json, signal, socket, sys
port, path, count, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
go = []
signal.signal(signal.SIGUSR1, lambda *_: go.append(1))
s = socket.create_connection(("127.0.0.1", port))
command = json.dumps({"cmd": "action", "action": "pullFile", "params": [path]}) + "\n"
s.sendall(command.encode() * count)
print("sent", flush=True)
while not go:
    signal.pause()
received = 0
while received < count * size:
    got = s.recv(1 << 20)
    if not got:
        break
    received += len(got)
print(received // size, flush=True)
)";

// A tool that sent pullFile of a large file again and again without reading took the bridge past a
// gigabyte: every reply waited in memory, each made of several whole copies of the file. One format
// of getDeviceTime held it for minutes.
TEST_F(InstalledBridge, ReadsNoFurtherCommandsOfAToolThatLeavesItsRepliesUnread)
{
    constexpr int Pulls = 8;
    constexpr std::uintmax_t FileBytes = 24 * 1024 * 1024;
    const fs::path large = dir / "large";
    std::ofstream(large).close();
    fs::resize_file(large, FileBytes);
    const std::uintmax_t replyBytes = 21 + (FileBytes + 2) / 3 * 4 + 2;
    const long startKb = statusKb(bridgePid(), "VmRSS:");
    Process puller({"/usr/bin/python3", "-c", PipelinedPulls, std::to_string(Port), large.string(),
                    std::to_string(Pulls), std::to_string(replyBytes)},
                   {}, (dir / "puller").string());
    ASSERT_TRUE(waitLogged("Reply is: " + std::to_string(replyBytes) + " bytes"));
    auto tool = connectTool();
    EXPECT_TRUE(answersAtOnce(*tool));
    const std::string logged = log();
    std::size_t replies = 0;
    for (std::size_t at = 0; (at = logged.find("Reply is: " + std::to_string(replyBytes), at)) != std::string::npos;
         ++at)
        ++replies;
    EXPECT_EQ(replies, 1u);
    // The file and its text once each, besides what the bridge holds anyway.
    const long peakKb = statusKb(bridgePid(), "VmHWM:");
    if (MemoryCounts) {
        EXPECT_LT(peakKb - startKb, long(3 * FileBytes / 1024)) << "peak " << peakKb << " kB, at start " << startKb;
    }

    ::kill(puller.pid(), SIGUSR1);
    ASSERT_TRUE(spinUntil([&] { return !puller.running(); }, 60000));
    EXPECT_EQ(dir.read("puller"), "sent\n" + std::to_string(Pulls) + "\n");
    if (MemoryCounts) {
        EXPECT_LT(statusKb(bridgePid(), "VmHWM:") - startKb, long(3 * FileBytes / 1024));
    }

    tool->send(BridgeWorld::command("getDeviceTime", "[\"" + QByteArray(80000, 'y') + "\"]"));
    EXPECT_EQ(tool->reply().value("status"), 1);
    tool->send(BridgeWorld::command("getDeviceTime", R"(["YYYY"])"));
    EXPECT_EQ(tool->reply().value("value").toString().size(), 4);
}

// Each user, root too, could hold 32 connections on the command port: of 50 tools at once, 18 were
// closed unanswered.
TEST_F(InstalledBridge, AnswersFiftyConnectionsOfRootsToolsAtOnce)
{
    std::vector<std::unique_ptr<Peer>> tools;
    for (int i = 0; i < 50; ++i)
        tools.push_back(connectTool());
    for (const auto &tool : tools)
        tool->send(BridgeWorld::command("getTimeouts"));
    for (const auto &tool : tools)
        EXPECT_EQ(tool->receive(Timeouts), Timeouts);
}

// As root: `rounds` connections, half to the command port and half to the drivers' socket, each
// sending twenty messages of every kind in one write, the last one unfinished, and ending with a
// reset, every other tool once its first reply has come; a driver of "soak" answers the commands
// forwarded to it meanwhile. Prints the messages sent.
const char *const DroppingFlood = R"(
import json, socket, struct, sys
port, path, pulled, rounds = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
def line(value):
    return (json.dumps(value) + "\n").encode()
def action(name, *params):
    return line({"cmd": "action", "action": name, "params": list(params)})
driver = socket.socket(socket.AF_UNIX)
driver.connect(path)
driver.sendall(line({"appConnect": {"appName": "soak"}}))
driver.setblocking(False)
sent = 0
for round in range(rounds):
    batch = [action("initialize", "soak"), action("getStatus"), action("findElement", "id", str(round)),
             line({"appConnect": {"appName": "soak-%d" % (round % 7)}}), line({"appConnect": {"appName": "../x"}}),
             line({"status": 0, "value": "stray"}), action("pullFile", pulled), action("queryAppState", "soak"),
             action("getDeviceTime", "y" * 300), b'{"a":1,"a":2}\n', b"[1,2]\n", b"not json\n",
             action("execute", "app:x", [1]), action("setText", "f", "t"), action("getTimeouts"),
             action("mobile: tap"), action("launchApp"), action("appConnect"), action("closeApp"),
             b'{"cmd":"action","action":"findElement","params":["' + b"x" * 1000]
    s = socket.create_connection(("127.0.0.1", port)) if round % 2 else socket.socket(socket.AF_UNIX)
    if not round % 2:
        s.connect(path)
    s.sendall(b"".join(batch))
    sent += len(batch)
    if round % 4 == 1:
        s.settimeout(30)
        s.recv(1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    try:
        while driver.recv(65536):
            driver.sendall(b'{"status":0,"value":"soaked"}')
    except BlockingIOError:
        pass
print(sent, flush=True)
)";

TEST_F(InstalledBridge, KeepsAnsweringAfterTenThousandMessagesOfConnectionsThatDropMidWay)
{
    const fs::path pulled = dir.write("pulled", std::string(4096, 'p'));
    auto tool = connectTool();
    ASSERT_TRUE(answersAtOnce(*tool));
    const long startKb = statusKb(bridgePid(), "VmRSS:");
    Process flood({"/usr/bin/python3", "-c", DroppingFlood, std::to_string(Port), DriverSocket, pulled.string(), "500"},
                  {}, (dir / "flood").string());
    ASSERT_TRUE(spinUntil([&] { return !flood.running(); }, 120000));
    EXPECT_EQ(dir.read("flood"), "10000\n");
    EXPECT_TRUE(answersAtOnce(*tool));
    EXPECT_TRUE(bridgeRuns());
    if (MemoryCounts) {
        EXPECT_LT(statusKb(bridgePid(), "VmRSS:") - startKb, 16 * 1024) << "at start " << startKb << " kB";
    }
}

} // namespace
