/*
 * Provides a TLS server that records what clients send, and a plain TCP server that accepts and
 * stays silent. QTcpServer passes each new descriptor to incomingConnection(), where the TLS
 * server wraps it in a socket, starts the handshake and reports later events through signals, on
 * which a subclass or test can build its answers.
 */
#include "tests/TlsTestServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace PushTest {

TlsTestServer::TlsTestServer(const QList<QSslCertificate> &chain, const QSslKey &key, QObject *parent)
    : QTcpServer(parent)
    , m_chain(chain)
    , m_key(key)
{
}

bool TlsTestServer::listenLocal(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

QList<QSslSocket *> TlsTestServer::clients() const
{
    QList<QSslSocket *> open;
    // A closed socket deletes itself, which turns its QPointer null; isEncrypted() also leaves out
    // sockets still in their handshake.
    for (const QPointer<QSslSocket> &client : m_clients)
        if (client && client->isEncrypted())
            open.append(client);
    return open;
}

void TlsTestServer::sendToClients(const QByteArray &data)
{
    for (QSslSocket *client : clients())
        client->write(data);
}

void TlsTestServer::incomingConnection(qintptr descriptor)
{
    auto *client = new QSslSocket(this);
    if (!client->setSocketDescriptor(descriptor)) {
        delete client;
        return;
    }
    // Certificate, key and verify mode must be in place before startServerEncryption(), which uses
    // them for the handshake.
    client->setLocalCertificateChain(m_chain);
    client->setPrivateKey(m_key);
    client->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(client, &QSslSocket::encrypted, this, [this, client] {
        ++m_handshakes;
        emit clientEncrypted(client);
    });
    connect(client, &QSslSocket::readyRead, this, [this, client] {
        // readAll() empties the socket, so it is called once and both signals share the result.
        const QByteArray data = client->readAll();
        m_received += data;
        emit dataReceived(data);
        emit clientDataReceived(client, data);
    });
    connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
    m_clients.append(client);
    client->startServerEncryption();
}

bool SilentServer::listenLocal()
{
    return listen(QHostAddress::LocalHost, 0);
}

void SilentServer::incomingConnection(qintptr descriptor)
{
    // The server owns the socket and so keeps the connection open while it lives.
    auto *connection = new QTcpSocket(this);
    if (connection->setSocketDescriptor(descriptor))
        ++m_accepted;
}

} // namespace PushTest
