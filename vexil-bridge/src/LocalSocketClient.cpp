#include "LocalSocketClient.h"

#include <QDebug>
#include <QLocalSocket>
#include <sys/socket.h>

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
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
        m_peerUid = credentials.uid;
}

bool LocalSocketClient::isConnected()
{
    return m_socket->state() == QLocalSocket::ConnectedState;
}

bool LocalSocketClient::flush()
{
    return m_socket->flush();
}
