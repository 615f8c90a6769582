#include "LocalSocketServer.h"

#include "LocalSocketClient.h"

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <limits>

LocalSocketServer::LocalSocketServer(const QString &socketName, QObject *parent)
    : ITransportServer(parent)
    , m_socketName(socketName)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    m_server->setMaxPendingConnections(std::numeric_limits<int>::max());
    connect(m_server, &QLocalServer::newConnection, this, &LocalSocketServer::newConnection);
}

void LocalSocketServer::start()
{
    qDebug() << Q_FUNC_INFO << "Starting the driver server on" << m_socketName;
    bool listening = m_server->listen(m_socketName);
    if (!listening && m_server->serverError() == QAbstractSocket::AddressInUseError && QFile::exists(m_socketName) &&
        QFile::remove(m_socketName)) {
        qWarning() << Q_FUNC_INFO << "Removed old stuck socket";
        listening = m_server->listen(m_socketName);
    }
    qDebug() << Q_FUNC_INFO << "Server listening:" << (listening ? "true" : "false");
    if (!listening)
        qWarning() << Q_FUNC_INFO << "Server error:" << m_server->serverError() << m_server->errorString();
}

void LocalSocketServer::newConnection()
{
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (socket)
        addClient(new LocalSocketClient(socket, this));
}
