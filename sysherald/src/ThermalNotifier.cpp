/*
 * Turns thermal state changes into warning notifications and uses the display state to decide
 * whether a warning must be shown again. Both signals end in `applyThermalState`, which publishes
 * and then records the state unless the display is off. `applyDisplayState` compares that record
 * with the present state when the display comes on.
 */
#include "ThermalNotifier.h"

#include "AppName.h"

#include <tuvonotifications-qt5/notification.h>

ThermalNotifier::ThermalNotifier(QObject *parent)
    : QObject(parent)
    , m_thermal(new DeviceState::Thermal(this))
    , m_display(new DeviceState::DisplayStateMonitor(this))
{
    connect(m_thermal, &DeviceState::Thermal::thermalChanged, this, &ThermalNotifier::applyThermalState);
    connect(m_display, &DeviceState::DisplayStateMonitor::displayStateChanged, this,
            &ThermalNotifier::applyDisplayState);
}

void ThermalNotifier::publishWarning(const QString &body)
{
    Notification notification;
    notification.setAppName(notificationAppName());
    notification.setUrgency(2);
    notification.setIsTransient(true);
    notification.setHintValue(QStringLiteral("x-tuvo-feedback"), QStringLiteral("general_warning"));
    notification.setAppIcon(QStringLiteral("icon-system-warning"));
    notification.setBody(body);
    notification.publish();
}

void ThermalNotifier::applyThermalState(DeviceState::Thermal::ThermalState state)
{
    switch (state) {
    case DeviceState::Thermal::ThermalAlert:
        publishWarning(qtTrId("sysherald-notification_body-shut_high_temp_alert"));
        break;
    case DeviceState::Thermal::ThermalLow:
        publishWarning(qtTrId("sysherald-notification_body-shut_low_temp_warning"));
        break;
    case DeviceState::Thermal::ThermalWarning:
        publishWarning(qtTrId("sysherald-notification_body-shut_high_temp_warning"));
        break;
    default:
        break;
    }
    // What came while the display was off is applied again when it comes on.
    if (m_display->currentDisplayState() != DeviceState::DisplayStateMonitor::DisplayOff)
        m_lastAppliedState = state;
}

void ThermalNotifier::applyDisplayState(DeviceState::DisplayStateMonitor::DisplayState state)
{
    if (state != DeviceState::DisplayStateMonitor::DisplayOn)
        return;
    // Asks for the state now instead of replaying the missed one. After an alert with the display
    // off the record is still `ThermalNormal`, so a standing alert differs and is published again,
    // and this time recorded. If the device went back to normal meanwhile, both are equal and
    // nothing appears.
    const DeviceState::Thermal::ThermalState current = m_thermal->currentThermalState();
    if (current != m_lastAppliedState)
        applyThermalState(current);
}
