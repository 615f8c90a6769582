#include "LocalSocketClient.h"

#include <QDebug>
#include <QLocalSocket>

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
    m_peer = Caller::Credentials::ofSocket(int(m_socket->socketDescriptor()));
}

std::optional<uid_t> LocalSocketClient::peerUid() const
{
    return m_peer ? std::optional<uid_t>(m_peer->uid) : std::nullopt;
}

bool LocalSocketClient::isConnected()
{
    return m_socket->state() == QLocalSocket::ConnectedState;
}

bool LocalSocketClient::flush()
{
    return m_socket->flush();
}

void LocalSocketClient::abort()
{
    m_socket->abort();
}
