#include "InstalledBridge.h"

#include <QFile>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <support/Process.h>
#include <support/qt/SpinUntil.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Replies;
using TestSupport::Process;
namespace fs = std::filesystem;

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
    const auto open = std::distance(fs::directory_iterator("/proc/" + pid + "/fd"), fs::directory_iterator());
    ASSERT_EQ(Process::run({"prlimit", "--pid", pid, "--nofile=" + std::to_string(open + 4)}).exitCode, 0);
    auto holder = std::make_unique<Process>(asNobody({"/usr/bin/python3", "-c", HoldScript, DriverSocket, "16"}));
    EXPECT_TRUE(waitLogged("Out of file descriptors"));
    tool->send(BridgeWorld::command("getTimeouts"));
    EXPECT_EQ(tool->receive(Timeouts), Timeouts);

    holder.reset();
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

} // namespace
