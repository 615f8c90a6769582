#pragma once

#include "StreamTransportClient.h"

class QLocalSocket;

/// An in-application driver's local-socket connection.
class LocalSocketClient : public StreamTransportClient {
    Q_OBJECT
public:
    /// `socket` is an accepted, connected one; takes the peer's user and process from the kernel.
    explicit LocalSocketClient(QLocalSocket *socket, QObject *parent = nullptr);

    bool isConnected() override;
    bool flush() override;
    void abort() override;
    std::optional<uid_t> peerUid() const override;
    std::optional<Caller::Credentials> peerCredentials() const override { return m_peer; }

private:
    QLocalSocket *m_socket;
    std::optional<Caller::Credentials> m_peer;
};
