#pragma once

#include "auth-devlock-client.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusServiceWatcher>

/// The working part of `AuthDevlockClient`: the Devlock proxy, the cached state and the watch of the
/// daemon's name.
class WICKET_CLIENT_EXPORT AuthDevlockClientPrivate : public QObject {
    Q_OBJECT
public:
    explicit AuthDevlockClientPrivate(AuthDevlockClient *q);

    void setupConnection();
    void getState();
    void setStateInternal(AuthDevlockClient::LockState state);

    QDBusConnection systemBus;
    QDBusInterface devlockInterface;
    bool enabled = true;
    int state = AuthDevlockClient::Undefined;
    QDBusServiceWatcher serviceWatcher;
    AuthDevlockClient *q_ptr;

public Q_SLOTS:
    void handleStateChanged(int state);
    void handleOwnerChanged(const QString &serviceName, const QString &oldOwner, const QString &newOwner);

private:
    Q_DECLARE_PUBLIC(AuthDevlockClient)
};
