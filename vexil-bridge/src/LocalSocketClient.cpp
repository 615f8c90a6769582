#include "LocalSocketClient.h"

#include "PeerProcess.h"

#include <QDebug>
#include <QLocalSocket>
#include <sys/socket.h>

LocalSocketClient::LocalSocketClient(QLocalSocket *socket, QObject *parent)
    : StreamTransportClient(socket, parent)
    , m_socket(socket)
    , m_acceptedTicks(PeerProcess::ticksNow())
{
    connect(m_socket, &QLocalSocket::disconnected, this, &LocalSocketClient::onDisconnected);
    connect(m_socket, &QLocalSocket::connected, this, &LocalSocketClient::onConnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this,
            [](QLocalSocket::LocalSocketError error) { qDebug() << Q_FUNC_INFO << "Socket error:" << error; });
    qDebug() << Q_FUNC_INFO << "New connection for:" << m_socket << "state:" << m_socket->state();
    qDebug() << Q_FUNC_INFO << "available:" << m_socket->bytesAvailable();
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        m_peerUid = credentials.uid;
        if (credentials.pid > 0)
            m_peerPid = credentials.pid;
    }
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
