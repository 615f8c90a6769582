#include "TCPSocketServer.h"

#include "LoopbackPeerOwner.h"
#include "RefusalLog.h"
#include "StreamListener.h"
#include "TCPSocketClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTcpSocket>
#include <systemd/sd-daemon.h>
#include <unistd.h>

TCPSocketServer::TCPSocketServer(quint16 port, QObject *parent, std::shared_ptr<TransportBudget> budget)
    : ITransportServer(parent, std::move(budget))
    , m_port(port)
    , m_listener(new StreamListener(this))
{
    connect(m_listener, &StreamListener::accepted, this, &TCPSocketServer::newConnection);
}

quint16 TCPSocketServer::serverPort() const
{
    return m_listener->port();
}

void TCPSocketServer::start()
{
    qDebug() << Q_FUNC_INFO << "Starting the command server";
    if (sd_listen_fds(0) == 1) {
        qDebug() << Q_FUNC_INFO << "Using systemd socket descriptor:" << SD_LISTEN_FDS_START;
        const bool adopted = m_listener->adopt(SD_LISTEN_FDS_START);
        qDebug() << Q_FUNC_INFO << (adopted ? "true" : "false");
        return;
    }
    // Without systemd's socket only local tools may connect; the socket unit decides otherwise.
    QString error;
    if (!m_listener->listenTcp(QHostAddress::LocalHost, m_port, &error)) {
        qWarning() << Q_FUNC_INFO << "Cannot listen on port" << m_port << error;
        QCoreApplication::quit();
    }
}

void TCPSocketServer::newConnection(int descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        qWarning() << Q_FUNC_INFO << "Cannot take a connection:" << socket->errorString();
        ::close(descriptor);
        delete socket;
        return;
    }
    qDebug() << Q_FUNC_INFO << "New connection from:" << socket->peerAddress() << socket->peerPort();
    // A tool that the socket unit lets in from elsewhere runs programs with the bridge's rights,
    // so it counts as the bridge's own user.
    std::optional<uid_t> owner = geteuid();
    if (socket->peerAddress().isLoopback()) {
        owner = LoopbackPeerOwner::ownerOf(socket->peerAddress(), socket->peerPort(), socket->localPort());
        if (!owner || (*owner != 0 && *owner != geteuid())) {
            RefusalLog::warn(Q_FUNC_INFO, owner,
                             QStringLiteral("Closing the connection from port %1 of user %2 : only root and the "
                                            "bridge's user may send commands")
                                 .arg(socket->peerPort())
                                 .arg(RefusalLog::user(owner)));
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    // Only root and the bridge's own user get here, and their tools may open as many connections as
    // they need: no cap per user.
    socket->setReadBufferSize(limits().readBufferBytes);
    addClient(new TCPSocketClient(socket, *owner, this));
}
