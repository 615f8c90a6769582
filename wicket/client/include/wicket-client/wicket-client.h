#pragma once

#include "wicket-client-global.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

class WicketClientPrivate;

/// Receives the value an authentication method answered, or an invalid value when the call failed.
using ValueCallBack = std::function<void(const QVariant &)>;

/// A program's client of the authentication daemon: authenticates the user for a service, changes
/// authentication data, unlocks the device, sets the device-lock state and messages the daemon's
/// authentication methods, keeping the token of the last successful authentication.
class WICKET_CLIENT_EXPORT WicketClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool authenticated READ authenticated NOTIFY authenticatedChanged)
    Q_PROPERTY(bool progress READ progress NOTIFY progressChanged)
public:
    explicit WicketClient(QObject *parent = nullptr);
    ~WicketClient() override;

    Q_INVOKABLE void authenticate(const QString &service, const QVariantMap &params);
    Q_INVOKABLE void changeAuthData(const QString &method, const QVariantMap &params);
    Q_INVOKABLE void unlockIfNeeded();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void requestChallenge();
    Q_INVOKABLE bool setLocked(int state);
    Q_INVOKABLE void dropAuthentication();

    bool authenticated();
    bool progress();

    /// Sends `message` to the authentication method `method`; `callback` gets the method's answer.
    void factorMethod(const QVariantMap &message, const QString &method, ValueCallBack callback);
    /// Sends `message` to the authentication method `method` and waits for its answer.
    QVariant factorMethodWait(const QVariantMap &message, const QString &method);

Q_SIGNALS:
    void progressChanged();
    void authenticatedChanged(QVariant authToken);
    void authDataChanged();
    void changeAuthDataFailed();
    void unlockIfNeededFinished(bool success);
    void discredit();
    void factorSignal(QString factor, QVariantMap params);

protected:
    /// For derived clients whose private part derives from `WicketClientPrivate`.
    WicketClient(QObject *parent, const std::function<WicketClientPrivate *(WicketClient *)> &factory);

    WicketClientPrivate *d_ptr;

private:
    Q_DECLARE_PRIVATE(WicketClient)
};
