#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QSslSocket>
#include <QString>

namespace System {
class Configuration;
}
class Validator;

/// The push client's one TLS connection to the push server: moves raw bytes, decides with its
/// validator which TLS errors may be ignored and has the server validated after the handshake.
class NetworkEngine : public QObject {
    Q_OBJECT
public:
    explicit NetworkEngine(QObject *parent = nullptr);
    /// Uses the given validator and creates none.
    NetworkEngine(Validator *validator, QObject *parent = nullptr);

    virtual void configure(const System::Configuration &configuration);
    virtual void connectToServer();
    virtual void validate();
    virtual void destroyConnection();
    virtual bool send(const QByteArray &data);

    Validator *validator() const { return m_validator; }

signals:
    void connected();
    void disconnected();
    void validated(bool result);
    void dataSent();
    void gotData(QByteArray data);

public slots:
    void handleSslErrors(const QList<QSslError> &errors);
    void handleTcpError(QAbstractSocket::SocketError error);

private:
    QPointer<QSslSocket> m_socket;
    QPointer<Validator> m_validator;
    QString m_address;
    quint16 m_port = 0;
};
