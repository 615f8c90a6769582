#pragma once

#include "ITransportClient.h"

#include <memory>

class QIODevice;

/// What the TCP and the local-socket connections share: a socket device, owned by the client, that
/// buffers what is written and sends it as the peer takes it, never blocking the bridge.
class StreamTransportClient : public ITransportClient {
    Q_OBJECT
public:
    explicit StreamTransportClient(QIODevice *device, QObject *parent = nullptr);
    ~StreamTransportClient() override;

    qint64 bytesAvailable() override;
    QByteArray readAll() override;
    bool isOpen() override;
    void close() override;
    /// Queues `data`; a peer that lets more than the output limit pile up is cut off.
    qint64 write(const QByteArray &data) override;
    bool waitForBytesWritten(int msecs) override;
    bool waitForReadyRead(int msecs) override;
    qint64 bytesToWrite() override;
    void setOutputLimit(qint64 bytes) override { m_outputLimit = bytes; }

public slots:
    void onDisconnected();
    void onConnected();
    void onReadyRead();

private:
    /// The device's readyRead emissions that this client is inside, and the device once the client
    /// is released inside one: what is left of the client when such an emission ends.
    struct Emission {
        int depth = 0;
        QIODevice *orphan = nullptr;
    };

    QIODevice *m_device;
    std::shared_ptr<Emission> m_emission = std::make_shared<Emission>();
    qint64 m_outputLimit = 0;
};
