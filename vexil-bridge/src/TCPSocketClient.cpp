/*
 * Adds to the shared stream client what needs a QTcpSocket: connection state, flushing, aborting
 * and the disconnect signal, which the base class passes on with the client attached.
 */
#include "TCPSocketClient.h"

#include <QTcpSocket>

TCPSocketClient::TCPSocketClient(QTcpSocket *socket, uid_t peerUid, QObject *parent)
    : StreamTransportClient(socket, parent)
    , m_socket(socket)
    , m_peerUid(peerUid)
{
    connect(m_socket, &QTcpSocket::disconnected, this, &TCPSocketClient::onDisconnected);
}

bool TCPSocketClient::isConnected()
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool TCPSocketClient::flush()
{
    return m_socket->flush();
}

void TCPSocketClient::abort()
{
    m_socket->abort();
}
