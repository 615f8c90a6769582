/*
 * Holds the bus-facing half of `DeviceState`, with the subscription that starts and stops
 * listening.
 */
#pragma once

#include "devicestate/DeviceState.h"

#include "devicestate/WatcherSubscription.h"

class QDBusServiceWatcher;

namespace DeviceState {

/// The bus side of `DeviceState`: the subscription and the slots the indications arrive at.
class DeviceStatePrivate : public QObject {
    Q_OBJECT
public:
    explicit DeviceStatePrivate(DeviceState *q);

    void subscribe();
    void unsubscribe();

    DeviceState *q_ptr;
    // The callbacks capture `this`, so the object must stay at its address; QObject already
    // forbids copying it.
    WatcherSubscription subscription{this, [this] { subscribe(); }, [this] { unsubscribe(); }};
    // Set by `subscribe`, null again after `unsubscribe`.
    QDBusServiceWatcher *userManagerWatcher = nullptr;

signals:
    void systemStateChanged(DeviceState::StateIndication what);
    void nextUserChanged(uint uid);

private slots:
    // The .cpp file names these slots in `SLOT` strings, so a rename or changed parameter must be
    // made there too.
    void emitShutdown();
    void emitThermalShutdown(const QString &thermalState);
    void emitBatteryShutdown();
    void emitSaveData();
    void emitShutdownDenied(const QString &reqType, const QString &reason);
    void emitStateChangeInd(const QString &state);
    void emitUserSwitching(uint uid);
    void emitUserSwitchingFailed(uint uid);

private:
    Q_DECLARE_PUBLIC(DeviceState)
};

} // namespace DeviceState
