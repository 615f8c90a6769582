/*
 * Maps system state indications to notifications: an empty battery and a shutdown blocked by USB
 * go through the local publish helper, a fatal temperature through ThermalNotifier, and the others
 * are ignored. The class itself keeps no record of what it shows.
 */
#include "ShutdownNotifier.h"

#include "AppName.h"
#include "ThermalNotifier.h"

#include <tuvonotifications-qt5/notification.h>

namespace {

void publish(const QString &icon, const QString &feedback, const QString &body)
{
    // A local object will do: nothing here closes the notification or follows its closed signal,
    // so neither object nor id is kept.
    Notification notification;
    notification.setAppName(notificationAppName());
    notification.setIcon(icon);
    notification.setUrgency(2);
    notification.setIsTransient(true);
    notification.setHintValue(QStringLiteral("x-tuvo-feedback"), feedback);
    notification.setBody(body);
    notification.publish();
}

} // namespace

ShutdownNotifier::ShutdownNotifier(QObject *parent)
    : QObject(parent)
    , m_deviceState(new DeviceState::DeviceState(this))
{
    // Only indications signalled after this connection are seen; the current state is not asked
    // for.
    connect(m_deviceState, &DeviceState::DeviceState::systemStateChanged, this,
            &ShutdownNotifier::onSystemStateChanged);
}

void ShutdownNotifier::onSystemStateChanged(DeviceState::DeviceState::StateIndication what)
{
    switch (what) {
    case DeviceState::DeviceState::BatteryEmptyShutdown:
        publish(QStringLiteral("icon-system-battery"), QStringLiteral("battery_empty"),
                qtTrId("sysherald-notification_body-shut_batt_empty"));
        break;
    case DeviceState::DeviceState::ShutdownBlockedByUsb:
        publish(QStringLiteral("icon-system-usb"), QStringLiteral("accessory_connected"),
                qtTrId("sysherald-notification_body-shut_unplug_usb"));
        break;
    case DeviceState::DeviceState::ThermalFatal:
        ThermalNotifier::publishWarning(qtTrId("sysherald-notification_body-shut_high_temp"));
        break;
    default:
        break;
    }
}
