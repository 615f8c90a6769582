#pragma once

#include <QObject>
#include <QString>

namespace System {
class Configuration;
}

/// Obtains the access token the push client presents to the push server.
class Auth : public QObject {
    Q_OBJECT

public:
    enum Mode : qint32 { NoAuthorization = 0, Exchange = 1, ForceRefresh = 2, Interactive = 3 };
    Q_ENUM(Mode)

    explicit Auth(QObject *parent = nullptr);
    ~Auth() override;

public slots:
    virtual void configure(const System::Configuration &configuration);
    virtual void setMode(int mode);
    /// Reports success without asking anyone, for connections that need no token.
    virtual void reportTokensExchanged();
    virtual void authorize();
    virtual QString accessToken() const;

signals:
    void tokensExchanged();
    void authorizationError(int errorType);

protected:
    int m_mode = Exchange;
    QString m_accessToken;
    qint32 m_credentialsId = -1;
};
