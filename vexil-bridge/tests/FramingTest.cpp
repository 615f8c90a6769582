#include "BridgeWorld.h"
#include "LocalSocketServer.h"
#include "MemoryClient.h"
#include "TCPSocketServer.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <support/Process.h>
#include <support/TempDir.h>
#include <support/qt/SpinUntil.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct FramingCase {
    const char *name;
    QList<QByteArray> reads;
    QList<QByteArray> messages;
};

class TransportFraming : public testing::Test {
protected:
    TransportFraming()
    {
        server.addClient(&client);
        QObject::connect(&server, &ITransportServer::commandReceived,
                         [this](ITransportClient *, const QByteArray &message) { messages.append(message); });
    }

    // Small limits, so that a message that never ends passes them quickly.
    const TransportLimits limits{32, 64 * 1024, 128 * 1024};
    TCPSocketServer server{0, nullptr, std::make_shared<TransportBudget>(limits)};
    MemoryClient client;
    QList<QByteArray> messages;
};

class TransportFramingOfReads : public TransportFraming, public testing::WithParamInterface<FramingCase> {};

TEST_P(TransportFramingOfReads, DeliversEachWholeMessageOnce)
{
    for (const QByteArray &read : GetParam().reads)
        client.feed(read);
    EXPECT_EQ(messages, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TransportFramingOfReads,
    testing::Values(FramingCase{"BackToBack", {R"({"a":1}{"b":2})"}, {R"({"a":1})", R"({"b":2})"}},
                    FramingCase{"NewlineEnded", {"{\"a\":1}\n{\"b\":2}\n"}, {R"({"a":1})", R"({"b":2})"}},
                    FramingCase{"CarriageReturns", {"{\"a\":1}\r\n{\"b\":2}\r\n"}, {"{\"a\":1}\r", "{\"b\":2}\r"}},
                    FramingCase{"SplitOverTwoReads", {R"({"cmd":"ac)", "tion\"}\n"}, {R"({"cmd":"action"})"}},
                    FramingCase{"SplitInsideAString", {R"({"s":"a\)", R"("b"})"}, {R"({"s":"a\"b"})"}},
                    FramingCase{"WholeThenIncomplete", {"{\"a\":1}\n{\"b\":"}, {R"({"a":1})"}},
                    FramingCase{"BracesInsideAString", {"{\"s\":\"x}{y\"}\n"}, {R"({"s":"x}{y"})"}},
                    FramingCase{"EscapedQuoteBeforeBraces", {"{\"s\":\"q\\\"}{\"}\n"}, {R"({"s":"q\"}{"})"}},
                    FramingCase{"MalformedLineBeforeAMessage", {"{\"a\":\n{\"b\":2}\n"}, {R"({"b":2})"}},
                    FramingCase{"MultiLineMessageThenAnother", {"{\"a\":\n1}\n", "{\"b\":2}\n"}, {R"({"b":2})"}},
                    FramingCase{"NotAnObject", {"[1,2]\n5\n"}, {"[1,2]"}},
                    FramingCase{"NestedObjects", {R"({"a":{"b":{}}})"}, {R"({"a":{"b":{}}})"}},
                    // Qt's parser leaked the value that a repeated name overwrote.
                    FramingCase{"RepeatedMemberNames",
                                {"{\"a\":1,\"a\":2}\n{\"b\":{\"c\":1,\"\\u0063\":2}}\n"
                                 "{\"d\":[{\"\xc3\xa9\":1,\"\\u00e9\":1}]}{\"f\":1}"},
                                {R"({"f":1})"}},
                    FramingCase{"RepeatedNameAtTheEndOfARead", {R"({"a":1,"a":2})", "{\"b\":2}\n"}, {R"({"b":2})"}}),
    [](const testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

TEST_F(TransportFraming, ClosesAConnectionWhoseMessageNeverEnds)
{
    client.feed("{\"s\":\"" + QByteArray(limits.messageBytes, 'x'));
    EXPECT_FALSE(client.open);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(TransportFraming, KeepsEachConnectionsPendingBytesApart)
{
    MemoryClient other;
    server.addClient(&other);
    client.feed(R"({"a":)");
    other.feed("{\"b\":2}\n");
    client.feed("1}\n");
    EXPECT_EQ(messages, (QList<QByteArray>{R"({"b":2})", R"({"a":1})"}));
}

// As another user: opens `count` connections to the drivers' socket and as many to the command
// port, waits until the bridge has closed all but `kept` of the first, then sends each of those
// `size` bytes of a message that never ends, says how many the bridge closed, and holds everything
// until it is ended.
const char *const FloodScript = R"(
import select, signal, socket, sys, time
path, port, count, kept, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
drivers, tools = [], []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    drivers.append(s)
    try:
        tools.append(socket.create_connection(("127.0.0.1", port)))
    except OSError:
        pass
open_ones, deadline = list(drivers), time.monotonic() + 20
while len(open_ones) > kept and time.monotonic() < deadline:
    readable, _, _ = select.select(open_ones, [], [], 1)
    for s in readable:
        if not s.recv(1):
            open_ones.remove(s)
for s in open_ones:
    try:
        s.sendall(b'{"appConnect":{"appName":"' + b"x" * size)
    except OSError:
        pass
print("flooding after", len(drivers) - len(open_ones), "closed", flush=True)
signal.pause()
)";

using std::string_literals::operator""s;

/// A bridge that lets each user have four connections on each socket, and all connections together
/// hold 512 KiB of unfinished messages.
class FloodedBridge : public BridgeWorld {
protected:
    FloodedBridge()
        : BridgeWorld({}, TransportLimits{4, 256 * 1024, 512 * 1024})
    {
    }
};

// Any local user may connect to the drivers' socket: connections were unlimited and each could hold
// 64 MiB, until the descriptors or the memory ran out.
TEST_F(FloodedBridge, KeepsServingRootWhileAnotherUserFloodsBothSockets)
{
    if (const std::string refused = openDriverSocketToNobody(); !refused.empty())
        GTEST_SKIP() << refused;
    const std::string socket = driverSocket().toStdString();
    const LogCapture log;
    auto tool = connect();
    tool->send(command("initialize", R"(["demo"])") + command("getTimeouts"));
    EXPECT_EQ(tool->receive(Replies::Timeouts), Replies::Timeouts);

    TestSupport::Process flood(asNobody({"/usr/bin/python3", "-c", FloodScript, socket,
                                         std::to_string(bridge.commandPort()), "12", "4", "200000"}),
                               {}, (m_sockets / "flood").string());
    ASSERT_TRUE(spinUntil(
        [&] { return std::filesystem::exists(m_sockets / "flood") && m_sockets.read("flood").ends_with('\n'); },
        30000));
    EXPECT_EQ(m_sockets.read("flood"), "flooding after 8 closed\n");
    EXPECT_TRUE(spinUntil([&] {
        return !log.lines().filter(QRegularExpression("Closing .* of user 65534 .* more than 524288")).isEmpty();
    })) << log.lines().filter("65534").join('\n').toStdString();

    tool->send(command("getStatus"));
    EXPECT_EQ(tool->receive(Replies::Status), Replies::Status);
    TestSupport::Process driver({VEXIL_DRIVER_HOOK_DIR "/vexil-driver-standin"s, "--socket", socket, "--name", "demo"});
    EXPECT_TRUE(spinUntil([&] {
        tool->send(command("findElement"));
        return tool->reply() == QJsonObject{{"status", 0}, {"value", ""}};
    }));
    // Root's tools are not bound by the cap of each user: its fifth connection is served too.
    std::vector<std::unique_ptr<Peer>> more;
    for (int i = 0; i < 4; ++i)
        more.push_back(connect());
    for (const auto &peer : more)
        peer->send(command("getTimeouts"));
    for (const auto &peer : more)
        EXPECT_EQ(peer->receive(Replies::Timeouts), Replies::Timeouts);
}

// As its user: connects `count` times to the drivers' socket, announces nothing and holds the
// connections until it is ended.
const char *const Strangers = R"(
import signal, socket, sys
held = []
for _ in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    held.append(s)
print("holding", flush=True)
signal.pause()
)";

/// Few connections that announce nothing, briefly.
TransportLimits fewStrangers()
{
    TransportLimits limits;
    limits.connectionsPerUser = 4;
    limits.strangers = 8;
    limits.strangerTimeoutMs = 300;
    return limits;
}

class StrangersBridge : public BridgeWorld {
protected:
    StrangersBridge()
        : BridgeWorld({}, fewStrangers())
    {
    }
};

// The cap was per user: a login with many user ids could take every descriptor with connections
// that never announced, and then no driver got in.
TEST_F(StrangersBridge, ClosesDriverConnectionsThatAnnounceNothingSoThatARealDriverGetsIn)
{
    if (const std::string refused = openDriverSocketToNobody(); !refused.empty())
        GTEST_SKIP() << refused;
    const std::string socket = driverSocket().toStdString();
    const LogCapture log;
    std::vector<std::unique_ptr<TestSupport::Process>> holders;
    std::vector<std::string> outputs;
    for (uid_t uid = 65520; uid < 65524; ++uid) {
        outputs.push_back((m_sockets / ("holder-" + std::to_string(uid))).string());
        holders.push_back(
            std::make_unique<TestSupport::Process>(asUser(uid, {"/usr/bin/python3", "-c", Strangers, socket, "4"}),
                                                   TestSupport::ProcessOptions{}, outputs.back()));
    }
    // The bridge runs on this thread: it takes no connection until all of them wait for it, and then
    // takes them in one turn, however long the holders took to start, and before any has timed out.
    const auto holding = [&] {
        return std::all_of(outputs.cbegin(), outputs.cend(), [&](const std::string &out) {
            return std::filesystem::exists(out) && !m_sockets.read(out).empty();
        });
    };
    QElapsedTimer waited;
    waited.start();
    while (!holding() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers, 10);
        QThread::msleep(2);
    }
    ASSERT_TRUE(holding());
    EXPECT_TRUE(spinUntil([&] {
        return log.lines()
                   .filter(QRegularExpression("Closing the oldest of 8 connections that announced nothing"))
                   .size() == 8;
    }));
    TestSupport::Process driver({VEXIL_DRIVER_HOOK_DIR "/vexil-driver-standin"s, "--socket", socket, "--name", "demo"});
    auto tool = connect();
    tool->send(command("initialize", R"(["demo"])"));
    EXPECT_TRUE(spinUntil([&] {
        tool->send(command("findElement"));
        return tool->reply() == QJsonObject{{"status", 0}, {"value", ""}};
    }));
    EXPECT_TRUE(spinUntil(
        [&] { return !log.lines().filter(QRegularExpression("that announced nothing within 300 ms")).isEmpty(); }));
    // The driver stays: it announced.
    tool->send(command("findElement"));
    EXPECT_EQ(tool->reply(), (QJsonObject{{"status", 0}, {"value", ""}}));
}

// As root: connects to the drivers' socket with a small receive buffer, announces "stuck" and never
// reads; prints "stuck".
const char *const StuckDriver = R"(
import signal, socket, sys
s = socket.socket(socket.AF_UNIX)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(sys.argv[1])
s.sendall(b'{"appConnect":{"appName":"stuck"}}\n')
print("stuck", flush=True)
signal.pause()
)";

/// Output that piles up soon.
TransportLimits shortQueues()
{
    TransportLimits limits;
    limits.pausedOutputBytes = 64 * 1024;
    limits.queuedOutputBytes = 512 * 1024;
    return limits;
}

/// A bridge whose connections may hold `limits`, with a driver of "stuck" that never reads.
class StuckDriverBridge : public BridgeWorld {
protected:
    explicit StuckDriverBridge(const TransportLimits &limits)
        : BridgeWorld({}, limits)
    {
    }

    /// Starts the driver and waits until the watcher sees it announced.
    void startStuckDriver()
    {
        stuck = std::make_unique<TestSupport::Process>(
            std::vector<std::string>{"/usr/bin/python3", "-c", StuckDriver, driverSocket().toStdString()});
        ASSERT_TRUE(spinUntil([&] {
            watcher->send(command("queryAppState", R"(["stuck"])"));
            return watcher->reply().value("value") != "NOT_RUNNING";
        }));
    }

    std::unique_ptr<Peer> watcher = connect();
    std::unique_ptr<TestSupport::Process> stuck;
};

class ShortQueuesBridge : public StuckDriverBridge {
protected:
    ShortQueuesBridge()
        : StuckDriverBridge(shortQueues())
    {
    }
};

// A command forwarded to a driver that had stopped reading waited up to 30 s for its bytes to be
// written, and with it the whole bridge.
TEST_F(ShortQueuesBridge, CutsOffADriverThatStopsReadingWithoutWaitingForIt)
{
    const LogCapture log;
    startStuckDriver();
    std::vector<std::unique_ptr<Peer>> tools;
    const QByteArray large = command("findElement", "[\"" + QByteArray(200 * 1024, 'x') + "\"]");
    for (int i = 0; i < 6; ++i) {
        tools.push_back(connect());
        tools.back()->send(command("initialize", R"(["stuck"])") + large);
    }
    // The bridge goes on answering while those commands wait.
    watcher->send(command("getTimeouts"));
    EXPECT_EQ(watcher->receive(Replies::Timeouts), Replies::Timeouts);
    // Those that came after the driver was cut off find no driver.
    for (const auto &tool : tools) {
        const QJsonObject reply = tool->reply();
        EXPECT_EQ(reply.value("status"), 1);
        EXPECT_TRUE(reply.value("value") == "" || reply.value("value") == "unknown_app")
            << reply.value("value").toString().toStdString();
    }
    EXPECT_FALSE(log.lines().filter("bytes not taken by its peer").isEmpty());
    watcher->send(command("queryAppState", R"(["stuck"])"));
    EXPECT_EQ(watcher->reply().value("value"), "NOT_RUNNING");
}

/// Unhandled input and unsent output of all connections together: 1.5 MiB, which a message of nearly
/// 1 MiB fills as it arrives (its buffer grows to 1 MiB) and once more when it is forwarded.
TransportLimits smallBudget()
{
    TransportLimits limits;
    limits.messageBytes = 1024 * 1024;
    limits.pendingBytes = 1536 * 1024;
    limits.queuedOutputBytes = 1024 * 1024;
    return limits;
}

class SmallBudgetBridge : public StuckDriverBridge {
protected:
    SmallBudgetBridge()
        : StuckDriverBridge(smallBudget())
    {
    }
};

// Output queued for a driver counted toward the budget, but nothing enforced it until the command
// that queued it had ended: a forward to a driver that does not read held it for the whole wait.
TEST_F(SmallBudgetBridge, EnforcesTheBudgetWhereOutputIsQueued)
{
    const LogCapture log;
    startStuckDriver();
    auto tool = connect();
    tool->send(command("initialize", R"(["stuck"])") +
               command("findElement", "[\"" + QByteArray(940 * 1024, 'x') + "\"]"));
    // Once the forward has waited in vain the total fits again: only a check where the output grew
    // sees it pass the limit.
    EXPECT_TRUE(spinUntil([&] {
        return !log.lines().filter(QRegularExpression("hold [0-9]+ bytes together, more than 1572864")).isEmpty();
    }));
    watcher->send(command("getTimeouts"));
    EXPECT_EQ(watcher->receive(Replies::Timeouts), Replies::Timeouts);
}

} // namespace

TEST(LocalSocketServer, ReplacesAStaleSocketFileAndFramesWhatDriversSend)
{
    const TestSupport::TempDir dir("vexil-local");
    const QString name = QString::fromStdString(dir.write("socket", "stale").string());
    LocalSocketServer server(name);
    QList<QByteArray> messages;
    QObject::connect(&server, &ITransportServer::commandReceived,
                     [&](ITransportClient *, const QByteArray &message) { messages.append(message); });
    server.start();

    QLocalSocket driver;
    driver.connectToServer(name);
    ASSERT_TRUE(driver.waitForConnected(5000)) << driver.errorString().toStdString();
    driver.write(R"({"appConnect":{"appName":"demo"}})");
    driver.flush();
    EXPECT_TRUE(spinUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QList<QByteArray>{R"({"appConnect":{"appName":"demo"}})"});
}
