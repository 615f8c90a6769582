/*
 * Runs a bridge inside the test process and gives tests the clients that talk to it. A Peer
 * gathers what arrives in one buffer, which its reading methods wait on and then consume. The
 * waits are bounded, so a missing reply shows up as short or empty data in the test's comparison.
 */
#include "BridgeWorld.h"

#include <QJsonDocument>
#include <csignal>
#include <fcntl.h>
#include <support/Process.h>
#include <support/qt/SpinUntil.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ends a wait for a reply that never comes; a loaded machine may take seconds for a launch's.
constexpr int ReplyTimeoutMs = 30000;

} // namespace

// Connects again whenever an attempt has failed, so a peer may be made before the bridge listens.
Peer::Peer(quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(spinUntil([&] {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }));
    QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
        const QByteArray arrived = m_socket.readAll();
        // The buffer grows across arrivals, while the responder sees just the newest bytes.
        m_received.append(arrived);
        if (m_responder)
            m_responder(arrived);
    });
}

void Peer::send(const QByteArray &data)
{
    m_socket.write(data);
    m_socket.flush();
}

// Waits for the number of bytes, not their content, and returns all that came, so a wrong or
// surplus reply shows in the comparison.
QByteArray Peer::receive(const QByteArray &expected)
{
    spinUntil([&] { return m_received.size() >= expected.size(); }, ReplyTimeoutMs);
    return takeAll();
}

// Leaves what follows the first `size` bytes for the next call.
QByteArray Peer::take(int size)
{
    spinUntil([&] { return m_received.size() >= size; }, ReplyTimeoutMs);
    const QByteArray taken = m_received.left(size);
    m_received.remove(0, size);
    return taken;
}

QJsonObject Peer::reply()
{
    QJsonDocument document;
    // An incomplete document parses as null, and so do two replies in one buffer; on timeout the
    // result is an empty object.
    spinUntil([&] { return !(document = QJsonDocument::fromJson(m_received)).isNull(); }, ReplyTimeoutMs);
    m_received.clear();
    return document.object();
}

bool Peer::closedByBridge()
{
    return spinUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, ReplyTimeoutMs);
}

QByteArray Peer::takeAll()
{
    // One more round of events picks up bytes that came after the awaited ones.
    QCoreApplication::processEvents();
    return std::exchange(m_received, {});
}

DeviceSetup BridgeWorld::deviceSetup(const std::function<void(DeviceSetup &)> &adjust) const
{
    DeviceSetup setup{QString::fromStdString(m_sockets.write("os-release", "ID=talvor\n").string()), QString()};
    setup.launchWaitMs = 20;
    setup.searchWaitMs = 100;
    setup.readyWaitMs = 20;
    setup.driverWaitMs = 2000;
    setup.busRetryMs = 10;
    // Applied last, so a test can override any value set above.
    if (adjust)
        adjust(setup);
    return setup;
}

// deviceSetup() writes into m_sockets while bridge is being built, so m_sockets must be declared
// before bridge.
BridgeWorld::BridgeWorld(const std::function<void(DeviceSetup &)> &adjust, const TransportLimits &limits)
    : bridge(nullptr, 0, ForwardTimeoutMs, driverSocket(), deviceSetup(adjust), limits)
{
    bridge.start();
}

// Returns an empty string on success, otherwise the reason why the test cannot run.
std::string BridgeWorld::openDriverSocketToNobody()
{
    if (geteuid() != 0)
        return "a client of another user needs root to change the user";
    // Lets others pass through the folder to the socket without listing it.
    std::filesystem::permissions(m_sockets.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const std::string socket = driverSocket().toStdString();
    if (!spinUntil([&] { return std::filesystem::exists(socket); }))
        return "the drivers' socket never listened";
    if (TestSupport::Process::run(asNobody({"test", "-w", socket})).exitCode != 0)
        return "user 65534 cannot reach " + socket;
    return {};
}

// `params` goes in as raw JSON: "getTimeouts" without any gives
// {"cmd":"action","action":"getTimeouts"} and a newline.
QByteArray BridgeWorld::command(const QByteArray &action, const QByteArray &params)
{
    QByteArray text = R"({"cmd":"action","action":")" + action + '"';
    if (!params.isEmpty())
        text += R"(,"params":)" + params;
    return text + "}\n";
}

QByteArray announcement(const QByteArray &appName)
{
    return R"({"appConnect":{"appName":")" + appName + "\"}}\n";
}

void pair(Peer &tool, Peer &driver, const QByteArray &initialize, const QByteArray &appName)
{
    tool.send(BridgeWorld::command("initialize", "[\"" + initialize + "\"]"));
    driver.send(announcement(appName));
    // A connection's command is answered only after its earlier messages were handled.
    tool.send(BridgeWorld::command("getTimeouts"));
    driver.send(BridgeWorld::command("getTimeouts"));
    EXPECT_EQ(tool.receive(Replies::Timeouts), Replies::Timeouts);
    EXPECT_EQ(driver.receive(Replies::Timeouts), Replies::Timeouts);
}

// Clearing the groups matters: otherwise the program would keep the caller's supplementary groups
// and their access.
std::vector<std::string> asUser(uid_t uid, std::vector<std::string> argv)
{
    const std::string id = std::to_string(uid);
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    return argv;
}

std::vector<std::string> asNobody(std::vector<std::string> argv)
{
    return asUser(65534, std::move(argv));
}

// Opening a FIFO for writing blocks until a reader opens it, hence the thread.
FifoWriter::FifoWriter(std::filesystem::path path, std::string content)
    : m_path(std::move(path))
{
    if (::mkfifo(m_path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + m_path.string());
    m_writer = std::thread([this, content = std::move(content)] {
        // A reader that has gone again must not end the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // With the signal blocked in this thread, a write without a reader just fails.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t written = ::write(fd, content.data(), content.size());
        ::close(fd);
    });
}

FifoWriter::~FifoWriter()
{
    // Frees a writer still blocked in its open. O_NONBLOCK keeps this open from blocking when the
    // writer has already finished, and the descriptor stays open past the join so that the write
    // still has a reader.
    const int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_writer.join();
    if (reader >= 0)
        ::close(reader);
}
