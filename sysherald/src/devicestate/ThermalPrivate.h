/*
 * Declares the object that holds the bus proxy and the receiver count for `Thermal`. It is a
 * QObject itself because the bus delivers to its slot and the delayed unsubscription is queued on
 * it.
 */
#pragma once

#include "devicestate/Thermal.h"

#include "devicestate/WatcherSubscription.h"

namespace DeviceState {

class IPCInterface;

/// The bus side of `Thermal`.
class ThermalPrivate : public QObject {
    Q_OBJECT
public:
    explicit ThermalPrivate(Thermal *q);
    ~ThermalPrivate() override;

    void subscribe();
    void unsubscribe();
    static Thermal::ThermalState stateOf(const QString &state);

    Thermal *q_ptr;
    // Both lambdas run with the subscription's mutex held, so neither may call back into
    // `subscription`.
    WatcherSubscription subscription{this, [this] { subscribe(); }, [this] { unsubscribe(); }};
    IPCInterface *thermalManager;

signals:
    void thermalChanged(::DeviceState::Thermal::ThermalState state);

private slots:
    void thermalStateChanged(const QString &state);

private:
    Q_DECLARE_PUBLIC(Thermal)
};

} // namespace DeviceState
