/*
 * Wraps a driver's connected QLocalSocket as a transport client and ties it to the process at the
 * other end. The constructor passes the socket's signals on to the stream client's handlers and
 * reads the peer's identity from the descriptor. That identity is set once and kept, so the peer
 * accessors use m_peer without a null check and do not ask the socket again.
 */
#include "LocalSocketClient.h"

#include <QDebug>
#include <QLocalSocket>
#include <common/DisplayText.h>
#include <poll.h>

LocalSocketClient::LocalSocketClient(QLocalSocket *socket, QObject *parent)
    : StreamTransportClient(socket, parent)
    , m_socket(socket)
{
    connect(m_socket, &QLocalSocket::disconnected, this, &LocalSocketClient::onDisconnected);
    connect(m_socket, &QLocalSocket::connected, this, &LocalSocketClient::onConnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this,
            [](QLocalSocket::LocalSocketError error) { qDebug() << Q_FUNC_INFO << "Socket error:" << error; });
    qDebug() << Q_FUNC_INFO << "New connection for:" << m_socket << "state:" << m_socket->state();
    qDebug() << Q_FUNC_INFO << "available:" << m_socket->bytesAvailable();
    // At once: the process may hand the connection to another one and run another program.
    m_peer = std::make_unique<Caller::SocketPeer>(int(m_socket->socketDescriptor()));
    if (const auto &peer = m_peer->credentials())
        qDebug().noquote() << Q_FUNC_INFO << "Peer process:" << peer->pid << "of user" << peer->uid << "runs"
                           << QString::fromStdString(Common::displayText(m_peer->programAtAccept()))
                           << (m_peer->pinned() ? "(pinned)" : "(not pinned)");
}

std::optional<uid_t> LocalSocketClient::peerUid() const
{
    const auto &peer = m_peer->credentials();
    return peer ? std::optional<uid_t>(peer->uid) : std::nullopt;
}

bool LocalSocketClient::peerHasClosed()
{
    // A Unix stream socket hangs up once its peer has closed both directions.
    pollfd descriptor{int(m_socket->socketDescriptor()), POLLIN, 0};
    // The zero timeout makes this a mere look that never blocks. POLLHUP is reported without being
    // asked for, while unread data alone gives POLLIN and so false. A socket without a descriptor
    // also gives false.
    return descriptor.fd >= 0 && ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & POLLHUP);
}

bool LocalSocketClient::isConnected()
{
    return m_socket->state() == QLocalSocket::ConnectedState;
}

// False also comes back when nothing was waiting to be written, so it does not by itself mean an
// error.
bool LocalSocketClient::flush()
{
    return m_socket->flush();
}

void LocalSocketClient::abort()
{
    m_socket->abort();
}
