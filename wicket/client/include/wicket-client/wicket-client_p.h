/*
 * Declares the state shared by a client and the clients derived from it: the authentication and
 * progress flags, the last token, the challenge holder with its peer connection, and the
 * device-lock client.
 */
#pragma once

#include "auth-connection.h"
#include "auth-devlock-client.h"
#include "wicket-client.h"

#include <QByteArray>

class QDBusPendingCallWatcher;

/// The working part of `WicketClient`: the daemon connection with its challenge, the device-lock
/// state and the authentication state. Derived clients derive their private parts from it.
class WICKET_CLIENT_EXPORT WicketClientPrivate : public QObject {
    Q_OBJECT
public:
    WicketClientPrivate(WicketClient *q, const QString &connectionName);
    ~WicketClientPrivate() override;

    // Not virtual: the settings client's method of the same name hides this one, so calls made
    // through this class do not reach it.
    void setupConnection();
    void unlockIfNeeded();
    bool setLocked(int state);
    void authenticate(const QString &service, const QVariantMap &params);
    void changeAuthData(const QString &method, const QVariantMap &params);
    bool authenticated() const;
    void setAuthenticated(bool authenticated, const QByteArray &token);
    bool progress() const;
    void setProgress(bool progress);
    void dropAuthentication();

    bool m_authenticated = false;
    bool m_progress = false;
    AuthDevlockClient m_devlock;
    // Replaces its `connection` after a daemon restart, so signal subscriptions made on the old
    // peer must be made again.
    AuthChallengeHolder m_holder;
    QByteArray m_token;
    // Derived private parts cast this down to their own client type, so it must point to a client
    // of that type.
    WicketClient *q_ptr;

public Q_SLOTS:
    void handleAuthenticated(const QByteArray &authToken);
    void handleAuthenticationFailed();
    void handleAuthDataChanged();
    void handleChangeAuthDataFailed();
    void callAuthenticateFinished(QDBusPendingCallWatcher *call);
    void callChangeAuthDataFinished(QDBusPendingCallWatcher *call);

private:
    Q_DECLARE_PUBLIC(WicketClient)
};
