#pragma once

#include "network/SignOnSeam.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace System {
class Configuration;
}

/// Obtains the access token the push client presents to the push server, by a token exchange on the
/// device's stored sign-on identity.
class Auth : public QObject {
    Q_OBJECT

public:
    enum Mode : qint32 { NoAuthorization = 0, Exchange = 1, ForceRefresh = 2, Interactive = 3 };
    Q_ENUM(Mode)
    /// The sign-on library's error type for an identity that does not exist.
    static constexpr int IdentityNotFoundError = 202;

    explicit Auth(QObject *parent = nullptr);
    Auth(SignOnIdentityOpener openIdentity, QObject *parent = nullptr);
    ~Auth() override;

public slots:
    virtual void configure(const System::Configuration &configuration);
    virtual void setMode(int mode);
    /// Reports success without asking anyone, for connections that need no token.
    virtual void reportTokensExchanged();
    virtual void authorize();
    virtual QString accessToken() const;

    void handleSessionResult(const QVariantMap &result);
    void handleSessionError(int type, const QString &message);

signals:
    void tokensExchanged();
    void authorizationError(int errorType);

private:
    void dropSession();
    QVariantMap sessionData() const;

    SignOnIdentityOpener m_openIdentity;
    int m_mode = Exchange;
    std::unique_ptr<SignOnIdentity> m_identity;
    QPointer<SignOnSession> m_session;
    QString m_accessToken;
    qint32 m_credentialsId = -1;
    QString m_tokenPath;
    QString m_clientId;
    QStringList m_exchangeServers;
    QStringList m_federationAudience;
    QStringList m_audience;
    QStringList m_scope;
    QStringList m_exchangeableTokens;
};
