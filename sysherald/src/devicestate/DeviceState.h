#pragma once

#include <QObject>

namespace DeviceState {

class DeviceStatePrivate;

/// The device-state manager's shutdown, reboot and thermal indications and the user manager's user
/// switches as one signal. It listens on the bus only while `systemStateChanged` has receivers.
class DeviceState : public QObject {
    Q_OBJECT
public:
    enum StateIndication {
        ShutdownRequested = 0,
        ThermalFatal = 1,
        BatteryEmptyShutdown = 2,
        SaveUnsavedData = 3,
        RebootBlockedByUsb = 4,
        ShutdownBlockedByUsb = 5,
        RebootRequested = 6,
        UserSwitchStarting = 7,
        UserSwitchAborted = 8,
    };
    Q_ENUM(StateIndication)

    explicit DeviceState(QObject *parent = nullptr);
    ~DeviceState() override;

signals:
    void systemStateChanged(DeviceState::StateIndication what);
    /// The user the user manager is about to switch to; comes just before `UserSwitchStarting`.
    void nextUserChanged(uint uid);

public slots:
    void connectUserManager();
    void disconnectUserManager();

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    DeviceStatePrivate *d_ptr;
    Q_DECLARE_PRIVATE(DeviceState)
};

} // namespace DeviceState
