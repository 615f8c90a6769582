#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

namespace PushTest {

/// A TLS server on 127.0.0.1 for the push client's tests: serves the given certificate (and the
/// chain behind it), collects what its clients send and lets the test answer them.
class TlsTestServer : public QTcpServer {
    Q_OBJECT
public:
    TlsTestServer(const QList<QSslCertificate> &chain, const QSslKey &key, QObject *parent = nullptr);

    /// Listens on 127.0.0.1 at a free port (or the given one); false when that fails.
    bool listenLocal(quint16 port = 0);
    /// The clients whose handshake finished, oldest first; closed ones are dropped.
    QList<QSslSocket *> clients() const;
    int handshakes() const { return m_handshakes; }
    QByteArray received() const { return m_received; }
    /// Writes to every encrypted client.
    void sendToClients(const QByteArray &data);

signals:
    void clientEncrypted(QSslSocket *client);
    void dataReceived(const QByteArray &data);
    /// The same bytes as `dataReceived`, with the connection they came on.
    void clientDataReceived(QSslSocket *client, const QByteArray &data);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    QList<QPointer<QSslSocket>> m_clients;
    int m_handshakes = 0;
    QByteArray m_received;
};

/// Accepts connections on 127.0.0.1 and never answers them: a server that hangs.
class SilentServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    bool listenLocal();
    int accepted() const { return m_accepted; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int m_accepted = 0;
};

} // namespace PushTest
