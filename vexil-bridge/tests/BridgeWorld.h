#pragma once

#include "QABridge.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QStringList>
#include <QTcpSocket>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <support/TempDir.h>
#include <thread>
#include <vector>

/// Replies of the bridge that the tests expect.
namespace Replies {
inline const QByteArray Empty = R"({"status":0,"value":""})";
inline const QByteArray Default = R"({"status":1,"value":""})";
inline const QByteArray UnknownApp = R"({"status":1,"value":"unknown_app"})";
inline const QByteArray Timeouts = R"({"status":0,"value":{"implicit":5000,"pageLoad":60000,"script":30000}})";
inline const QByteArray Status =
    R"({"status":0,"value":{"build":{"version":"2.6.11"},)"
    R"("message":"The server is ready to accept new connections","ready":true,"talvor":{"ID":"talvor"}}})";
} // namespace Replies

/// A connection to the bridge's command port, as a test tool or an in-application driver makes it.
class Peer {
public:
    /// Connects, trying again while the port refuses.
    explicit Peer(quint16 port);

    void send(const QByteArray &data);
    /// Waits until `expected` has arrived (and nothing else); what arrived.
    QByteArray receive(const QByteArray &expected);
    /// Waits until `size` bytes have arrived and takes them.
    QByteArray take(int size);
    /// Waits for one whole JSON reply and takes it.
    QJsonObject reply();
    /// Waits until the bridge closes the connection.
    bool closedByBridge();
    /// Everything that arrived so far, taken.
    QByteArray takeAll();
    void close() { m_socket.abort(); }
    /// Has `responder` run on each arrival, inside the event handling: the bridge waits for a
    /// driver's reply in a nested event loop, which a test's own code cannot interrupt.
    void onArrival(std::function<void(const QByteArray &arrived)> responder) { m_responder = std::move(responder); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    std::function<void(const QByteArray &)> m_responder;
};

/// A driver's announcement of its application.
QByteArray announcement(const QByteArray &appName);
/// Has the tool send initialize and the driver announce `appName`, and waits until both are handled.
void pair(Peer &tool, Peer &driver, const QByteArray &initialize, const QByteArray &appName);

/// `argv` as run by user and group `uid` without other groups, through setpriv with numeric ids.
std::vector<std::string> asUser(uid_t uid, std::vector<std::string> argv);
/// `argv` as run by user 65534.
std::vector<std::string> asNobody(std::vector<std::string> argv);

/// A FIFO whose writer comes as soon as a reader opens it, and writes `content` once.
class FifoWriter {
public:
    FifoWriter(std::filesystem::path path, std::string content);
    /// Lets a writer that no reader came for finish.
    ~FifoWriter();
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::thread m_writer;
};

/// Collects the lines that the process logs through Qt while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

/// An in-process bridge listening on a free loopback port, with a short wait for drivers.
class BridgeWorld : public testing::Test {
public:
    /// A compact command {"cmd":"action","action":action,"params":params}, newline-ended.
    static QByteArray command(const QByteArray &action, const QByteArray &params = {});

protected:
    // Long enough that a loaded machine never makes a driver that answers look silent: only the
    // tests of a silent driver wait it out.
    static constexpr int ForwardTimeoutMs = 2000;

    /// `adjust` changes the device files and waits before the bridge is made; `limits` bound what the
    /// connections may hold.
    explicit BridgeWorld(const std::function<void(DeviceSetup &)> &adjust = {},
                         const TransportLimits &limits = TransportLimits());

    std::unique_ptr<Peer> connect() { return std::make_unique<Peer>(bridge.commandPort()); }

    /// Where drivers connect: a socket file in a temporary folder.
    QString driverSocket() const { return QString::fromStdString((m_sockets / "driver").string()); }
    /// Waits until the drivers' socket listens and opens its folder to user 65534; why that user
    /// cannot connect to it, when it cannot.
    std::string openDriverSocketToNobody();

    /// Has the bridge serve the session of user 65534, whom the tests can be, with the applications'
    /// desktop files beside the drivers' socket.
    void serveNobodysSession(DeviceSetup &setup) const
    {
        setup.sessionUser = 65534;
        setup.applicationsDir = QString::fromStdString(m_sockets.path().string());
    }

    /// The device files of the bridge: a release file with the one line "ID=talvor"; and short waits
    /// of a launch, but for the driver's announcement, which ends its wait as it comes.
    DeviceSetup deviceSetup(const std::function<void(DeviceSetup &)> &adjust) const;

    TestSupport::TempDir m_sockets{"vexil-driver"};
    QABridge bridge;
};
