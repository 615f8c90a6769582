#pragma once

#include "devicestate/DisplayStateMonitor.h"
#include "devicestate/Thermal.h"

#include <QObject>

/// Warns about high and low device temperature, and repeats a warning that came while the display
/// was off once the display comes on.
class ThermalNotifier : public QObject {
    Q_OBJECT
public:
    explicit ThermalNotifier(QObject *parent = nullptr);

    /// Publishes a temperature warning with the body.
    static void publishWarning(const QString &body);

public slots:
    void applyThermalState(DeviceState::Thermal::ThermalState state);
    void applyDisplayState(DeviceState::DisplayStateMonitor::DisplayState state);

private:
    DeviceState::Thermal *m_thermal;
    DeviceState::DisplayStateMonitor *m_display;
    int m_lastAppliedState = DeviceState::Thermal::ThermalNormal;
};
