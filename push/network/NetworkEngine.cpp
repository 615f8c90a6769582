/*
 * Holds one TLS socket at a time and turns its Qt signals into the engine's own. The expected
 * order is configure, connectToServer, then validate once `connected` has arrived, and
 * destroyConnection at the end. The address stored by configure serves both the connection and the
 * later check of the certificate. A refusal can come from the TLS errors during the handshake or
 * from the validator after it, and both arrive as `validated`.
 */
#include "network/NetworkEngine.h"

#include "network/Validator.h"
#include "service/Configuration.h"

#include <QLoggingCategory>
#include <QMetaType>

namespace {
Q_LOGGING_CATEGORY(lcEngine, "push.network.engine")

void registerSocketTypes()
{
    // Queued connections and QVariant can carry these argument types only once they are registered
    // by name.
    qRegisterMetaType<QList<QSslError>>("QList<QSslError>");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
}
} // namespace

NetworkEngine::NetworkEngine(QObject *parent)
    : QObject(parent)
    , m_validator(new Validator(this))
{
    registerSocketTypes();
}

// The validator keeps its present owner; the guarded pointer turns null if that owner deletes it.
NetworkEngine::NetworkEngine(Validator *validator, QObject *parent)
    : QObject(parent)
    , m_validator(validator)
{
    registerSocketTypes();
}

void NetworkEngine::configure(const System::Configuration &configuration)
{
    // Address and port are read when a connection is made, so a change leaves an open socket as it
    // is.
    m_address = configuration.address();
    m_port = configuration.port();
    if (!m_validator)
        return;
    m_validator->setCrlUpdateInterval(configuration.crlUpdateInterval());
    m_validator->setConnectionValidation(configuration.connectionValidation());
    m_validator->setCrlValidation(configuration.crlValidation());
    m_validator->setOcspValidation(configuration.ocspValidation());
    m_validator->setHostNameValidationLevel(configuration.hostNameValidationLevel());
}

void NetworkEngine::connectToServer()
{
    m_socket = new QSslSocket(this);
    QSslSocket *socket = m_socket;
    connect(socket, &QSslSocket::bytesWritten, this, [this] { emit dataSent(); });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { emit gotData(socket->readAll()); });
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
            &NetworkEngine::handleSslErrors);
    connect(socket, &QAbstractSocket::errorOccurred, this, &NetworkEngine::handleTcpError);
    connect(socket, &QAbstractSocket::disconnected, this, &NetworkEngine::disconnected);
    // `connected` is tied to the end of the TLS handshake, not to the TCP connect, so the peer
    // certificate is available by then.
    connect(socket, &QSslSocket::encrypted, this, &NetworkEngine::connected);
    qCDebug(lcEngine).noquote() << "Connecting to server on" << QStringLiteral("%1:%2").arg(m_address).arg(m_port);
    socket->connectToHostEncrypted(m_address, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void NetworkEngine::validate()
{
    if (!m_validator || !m_socket) {
        // Nothing to judge: no connection is trusted without a look at its certificate.
        emit validated(false);
        return;
    }
    connect(m_validator, &Validator::chainValidationComplete, this, &NetworkEngine::validated);
    m_validator->validate(m_socket->peerCertificate(), m_address, m_socket->peerCertificateChain());
}

void NetworkEngine::destroyConnection()
{
    if (!m_socket) {
        qCDebug(lcEngine) << "Connection already destroyed";
        return;
    }
    // Without this, the next validate would add a second connection and each result would be
    // announced twice.
    if (m_validator)
        disconnect(m_validator, nullptr, this, nullptr);
    // Cutting the signals first keeps the dying socket from reporting `disconnected` or late data;
    // deletion waits for the event loop, as this may run inside one of the socket's own signals.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->deleteLater();
}

bool NetworkEngine::send(const QByteArray &data)
{
    if (!m_socket)
        return false;
    // True means the socket took bytes into its buffer, not that they were sent; empty data gives
    // false.
    return m_socket->write(data) > 0;
}

void NetworkEngine::handleSslErrors(const QList<QSslError> &errors)
{
    // Unless ignoreSslErrors is called before this slot returns, the socket gives up the
    // handshake. Only the errors listed here are ignored, so a different one still stops it.
    if (!m_validator || !m_validator->acceptableErrors(errors)) {
        emit validated(false);
        return;
    }
    qCWarning(lcEngine) << "SSL errors are acceptable";
    if (m_socket)
        m_socket->ignoreSslErrors(errors);
}

void NetworkEngine::handleTcpError(QAbstractSocket::SocketError error)
{
    qCWarning(lcEngine) << "TCP error" << error << ":" << (m_socket ? m_socket->errorString() : QString());
}
