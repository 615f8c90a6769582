#include "LocalSocketServer.h"

#include "LocalSocketClient.h"
#include "RefusalLog.h"
#include "StreamListener.h"

#include <QDebug>
#include <QFile>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <unistd.h>

LocalSocketServer::LocalSocketServer(const QString &socketName, QObject *parent,
                                     std::shared_ptr<TransportBudget> budget)
    : ITransportServer(parent, std::move(budget))
    , m_socketName(socketName)
    , m_listener(new StreamListener(this))
{
    connect(m_listener, &StreamListener::accepted, this, &LocalSocketServer::newConnection);
}

void LocalSocketServer::start()
{
    qDebug() << Q_FUNC_INFO << "Starting the driver server on" << m_socketName;
    int error = 0;
    bool listening = m_listener->listenLocal(m_socketName, &error);
    if (!listening && error == EADDRINUSE && QFile::exists(m_socketName) && QFile::remove(m_socketName)) {
        qWarning() << Q_FUNC_INFO << "Removed old stuck socket";
        listening = m_listener->listenLocal(m_socketName, &error);
    }
    qDebug() << Q_FUNC_INFO << "Server listening:" << (listening ? "true" : "false");
    if (!listening)
        qWarning() << Q_FUNC_INFO << "Server error:" << error << std::strerror(error);
}

void LocalSocketServer::newConnection(int descriptor)
{
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qWarning() << Q_FUNC_INFO << "Cannot take a connection:" << socket->errorString();
        ::close(descriptor);
        delete socket;
        return;
    }
    auto *client = new LocalSocketClient(socket, this);
    const std::optional<uid_t> uid = client->peerUid();
    if (!uid || !admits(*uid)) {
        if (!uid)
            RefusalLog::warn(Q_FUNC_INFO, uid, QStringLiteral("Refusing a connection whose user is not known"));
        delete client;
        return;
    }
    addClient(client);
}
