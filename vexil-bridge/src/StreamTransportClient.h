#pragma once

#include "ITransportClient.h"

class QIODevice;

/// What the TCP and the local-socket connections share: a socket device, owned by the client.
class StreamTransportClient : public ITransportClient {
    Q_OBJECT
public:
    explicit StreamTransportClient(QIODevice *device, QObject *parent = nullptr);

    qint64 bytesAvailable() override;
    QByteArray readAll() override;
    bool isOpen() override;
    void close() override;
    qint64 write(const QByteArray &data) override;
    bool waitForBytesWritten(int msecs) override;
    bool waitForReadyRead(int msecs) override;

public slots:
    void onDisconnected();
    void onConnected();
    void onReadyRead();

private:
    QIODevice *m_device;
};
