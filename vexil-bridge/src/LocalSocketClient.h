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
    std::optional<uid_t> peerUid() const override { return m_peerUid; }
    std::optional<pid_t> peerPid() const override { return m_peerPid; }
    qulonglong acceptedTicks() const override { return m_acceptedTicks; }

private:
    QLocalSocket *m_socket;
    std::optional<uid_t> m_peerUid;
    std::optional<pid_t> m_peerPid;
    qulonglong m_acceptedTicks;
};
