#include "TCPSocketServer.h"

#include "LoopbackPeerOwner.h"
#include "TCPSocketClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>
#include <systemd/sd-daemon.h>
#include <unistd.h>

TCPSocketServer::TCPSocketServer(quint16 port, QObject *parent)
    : ITransportServer(parent)
    , m_port(port)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TCPSocketServer::newConnection);
}

quint16 TCPSocketServer::serverPort() const
{
    return m_server->serverPort();
}

void TCPSocketServer::start()
{
    qDebug() << Q_FUNC_INFO << "Starting the command server";
    if (sd_listen_fds(0) == 1) {
        qDebug() << Q_FUNC_INFO << "Using systemd socket descriptor:" << SD_LISTEN_FDS_START;
        const bool adopted = m_server->setSocketDescriptor(SD_LISTEN_FDS_START);
        qDebug() << Q_FUNC_INFO << (adopted ? "true" : "false");
        return;
    }
    // Without systemd's socket only local tools may connect; the socket unit decides otherwise.
    if (!m_server->listen(QHostAddress::LocalHost, m_port)) {
        qWarning() << Q_FUNC_INFO << "Cannot listen on port" << m_port << m_server->errorString();
        QCoreApplication::quit();
    }
}

void TCPSocketServer::newConnection()
{
    QTcpSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    qDebug() << Q_FUNC_INFO << "New connection from:" << socket->peerAddress() << socket->peerPort();
    if (socket->peerAddress().isLoopback()) {
        const std::optional<uid_t> owner =
            LoopbackPeerOwner::ownerOf(socket->peerAddress(), socket->peerPort(), socket->localPort());
        if (!owner || (*owner != 0 && *owner != geteuid())) {
            qWarning() << Q_FUNC_INFO << "Closing the connection from port" << socket->peerPort() << "of user"
                       << (owner ? QString::number(*owner) : QStringLiteral("unknown"))
                       << ": only root and the bridge's user may send commands";
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    addClient(new TCPSocketClient(socket, this));
}
