#pragma once

#include "StreamTransportClient.h"

class QTcpSocket;

/// A test tool's TCP connection. An accepted socket is connected already, so only its data and
/// its end are followed.
class TCPSocketClient : public StreamTransportClient {
    Q_OBJECT
public:
    /// `peerUid` is the user that the server found at the other end.
    TCPSocketClient(QTcpSocket *socket, uid_t peerUid, QObject *parent = nullptr);

    bool isConnected() override;
    bool flush() override;
    void abort() override;
    std::optional<uid_t> peerUid() const override { return m_peerUid; }

private:
    QTcpSocket *m_socket;
    uid_t m_peerUid;
};
