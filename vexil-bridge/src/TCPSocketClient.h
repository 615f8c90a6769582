#pragma once

#include "StreamTransportClient.h"

class QTcpSocket;

/// A test tool's TCP connection. An accepted socket is connected already, so only its data and
/// its end are followed.
class TCPSocketClient : public StreamTransportClient {
    Q_OBJECT
public:
    explicit TCPSocketClient(QTcpSocket *socket, QObject *parent = nullptr);

    bool isConnected() override;
    bool flush() override;

private:
    QTcpSocket *m_socket;
};
