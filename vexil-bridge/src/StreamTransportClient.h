#pragma once

#include "ITransportClient.h"

#include <QList>
#include <memory>

class QIODevice;

/// What the TCP and the local-socket connections share: a socket device, owned by the client, and
/// a queue of what is written to it, handed to the device a little at a time as the peer takes it,
/// so that the bridge never blocks on a peer and never copies a large reply whole.
class StreamTransportClient : public ITransportClient {
    Q_OBJECT
public:
    /// What the device is given ahead of what its peer has taken.
    static constexpr qint64 HandedOutBytes = 256 * 1024;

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

    /// Hands queued output to the device while it holds less than a little.
    void feed();

    QIODevice *m_device;
    std::shared_ptr<Emission> m_emission = std::make_shared<Emission>();
    qint64 m_outputLimit = 0;
    /// Written but not handed to the device yet, oldest first, and how much of the first was.
    QList<QByteArray> m_queued;
    qsizetype m_handedOut = 0;
    qint64 m_queuedBytes = 0;
};
