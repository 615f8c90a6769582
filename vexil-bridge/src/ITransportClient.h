#pragma once

#include <QByteArray>
#include <QObject>
#include <optional>
#include <sys/types.h>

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
    /// The user at the other end, as the kernel or the socket tables tell it; none when unknown.
    virtual std::optional<uid_t> peerUid() const { return std::nullopt; }

signals:
    void readyRead(ITransportClient *client);
    void connected(ITransportClient *client);
    void disconnected(ITransportClient *client);
};
