#include "TCPSocketClient.h"

#include <QTcpSocket>

TCPSocketClient::TCPSocketClient(QTcpSocket *socket, QObject *parent)
    : StreamTransportClient(socket, parent)
    , m_socket(socket)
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
