#pragma once

#include "devicestate/Thermal.h"

#include <QMutex>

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
    QMutex mutex;
    qint64 subscriptions = 0;
    IPCInterface *thermalManager;

signals:
    void thermalChanged(::DeviceState::Thermal::ThermalState state);

private slots:
    void thermalStateChanged(const QString &state);

private:
    Q_DECLARE_PUBLIC(Thermal)
};

} // namespace DeviceState
