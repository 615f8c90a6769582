#pragma once

#include "wicket-client-global.h"

#include <QObject>

class AuthDevlockClientPrivate;

/// The device-lock state that the authentication daemon publishes on the system bus.
class WICKET_CLIENT_EXPORT AuthDevlockClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(LockState state READ state WRITE setState NOTIFY stateChanged)
public:
    enum LockState : int {
        Unlocked = 0,
        Locked = 1,
        ManagerLockout = 2,
        CodeEntryLockout = 3,
        Undefined = 4,
        SecurityUi = 5,
    };
    Q_ENUM(LockState)

    /// Subscribes and asks the daemon for its state; a process without a system bus ends with exit
    /// status 1.
    explicit AuthDevlockClient(QObject *parent = nullptr);
    ~AuthDevlockClient() override;

    bool enabled() const;
    /// The state as the daemon last reported it; `Undefined` until it does, and while it is away.
    LockState state() const;
    /// Asks the daemon for a state; the cached state follows once the daemon reports the change.
    void setState(LockState state);

Q_SIGNALS:
    void enabledChanged();
    void stateChanged();

private:
    AuthDevlockClientPrivate *d_ptr;
    Q_DECLARE_PRIVATE(AuthDevlockClient)
};
