#pragma once

#include "StreamTransportClient.h"

class QLocalSocket;

/// An in-application driver's local-socket connection.
class LocalSocketClient : public StreamTransportClient {
    Q_OBJECT
public:
    /// Waits up to 30 s for a socket that is still connecting.
    explicit LocalSocketClient(QLocalSocket *socket, QObject *parent = nullptr);

    bool isConnected() override;
    bool flush() override;

private:
    QLocalSocket *m_socket;
};
