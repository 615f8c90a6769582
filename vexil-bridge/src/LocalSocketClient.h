#pragma once

#include "StreamTransportClient.h"

#include <caller/SocketPeer.h>
#include <memory>

class QLocalSocket;

/// An in-application driver's local-socket connection.
class LocalSocketClient : public StreamTransportClient {
    Q_OBJECT
public:
    /// `socket` is an accepted, connected one; takes the peer's user and process from the kernel, and
    /// the program that process runs.
    explicit LocalSocketClient(QLocalSocket *socket, QObject *parent = nullptr);

    bool isConnected() override;
    bool flush() override;
    void abort() override;
    std::optional<uid_t> peerUid() const override;
    std::optional<Caller::Credentials> peerCredentials() const override { return m_peer->credentials(); }
    const Caller::SocketPeer *peerProcess() const override { return m_peer.get(); }
    bool peerHasClosed() override;

private:
    QLocalSocket *m_socket;
    std::unique_ptr<Caller::SocketPeer> m_peer;
};
