#pragma once

#include <QByteArray>
#include <QObject>
#include <caller/Credentials.h>
#include <optional>
#include <sys/types.h>

namespace Caller {
class SocketPeer;
}

/// One stream connection of the bridge: a test tool's TCP connection or an in-application
/// driver's local-socket connection.
class ITransportClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ITransportClient() override = default;

    virtual qint64 bytesAvailable() = 0;
    virtual QByteArray readAll() = 0;
    virtual bool isOpen() = 0;
    virtual bool isConnected() = 0;
    virtual void close() = 0;
    virtual qint64 write(const QByteArray &data) = 0;
    virtual bool flush() = 0;
    virtual bool waitForBytesWritten(int msecs) = 0;
    virtual bool waitForReadyRead(int msecs) = 0;
    /// Ends the connection at once, throwing away what it has not sent yet.
    virtual void abort() { close(); }
    /// Bytes written but not yet taken by the system.
    virtual qint64 bytesToWrite() { return 0; }
    /// Bytes that may wait to be sent: a write past them ends the connection (see abort) and fails.
    virtual void setOutputLimit(qint64 bytes) { Q_UNUSED(bytes) }
    /// The user at the other end, as the kernel or the socket tables tell it; none when unknown.
    virtual std::optional<uid_t> peerUid() const { return std::nullopt; }
    /// What the kernel told of the process at the other end when the connection was taken; none
    /// when it tells nothing.
    virtual std::optional<Caller::Credentials> peerCredentials() const { return std::nullopt; }
    /// The process at the other end, pinned when the connection was taken; none when the transport
    /// tells no process.
    virtual const Caller::SocketPeer *peerProcess() const { return nullptr; }
    /// Whether the peer has closed its end, even if the event loop has not come to report it yet.
    virtual bool peerHasClosed() { return false; }

    /// Whether an in-application driver's announcement on this connection was taken.
    bool hasAnnounced() const { return m_announced; }
    /// Records that it was; the server that owns the connection stops counting it as a stranger.
    void markAnnounced()
    {
        if (m_announced)
            return;
        m_announced = true;
        emit announced(this);
    }

signals:
    void readyRead(ITransportClient *client);
    void connected(ITransportClient *client);
    void disconnected(ITransportClient *client);
    /// The system took written bytes; bytesToWrite() tells what is left.
    void outputDrained(ITransportClient *client);
    /// Bytes were written to the connection's queue.
    void outputQueued(ITransportClient *client);
    void announced(ITransportClient *client);

private:
    bool m_announced = false;
};
