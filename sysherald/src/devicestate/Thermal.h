#pragma once

#include <QObject>

namespace DeviceState {

class ThermalPrivate;

/// The thermal manager's state. It listens on the bus only while `thermalChanged` has receivers.
class Thermal : public QObject {
    Q_OBJECT
public:
    enum ThermalState {
        ThermalNormal = 0,
        ThermalWarning = 1,
        ThermalAlert = 2,
        ThermalUnknown = 3,
        ThermalUnavailable = 4,
        ThermalLow = 5,
    };
    Q_ENUM(ThermalState)

    explicit Thermal(QObject *parent = nullptr);
    ~Thermal() override;

    /// Asks the thermal manager and waits; `ThermalUnavailable` when it does not answer.
    ThermalState currentThermalState() const;

signals:
    void thermalChanged(::DeviceState::Thermal::ThermalState state);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    ThermalPrivate *d_ptr;
    Q_DECLARE_PRIVATE(Thermal)
};

} // namespace DeviceState
