#pragma once

#include <QByteArray>
#include <QObject>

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

signals:
    void readyRead(ITransportClient *client);
    void connected(ITransportClient *client);
    void disconnected(ITransportClient *client);
};
