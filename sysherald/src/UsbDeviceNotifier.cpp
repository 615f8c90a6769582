/*
 * Keeps a map from object path to product name so that a device can still be named after it has
 * gone. The constructor first fills the map with the devices already present, without announcing
 * them, then follows the manager's added and removed signals. Adding publishes a notification and
 * stores the name; removing closes the device's notifications, publishes a farewell with the
 * stored name and drops the entry.
 */
#include "UsbDeviceNotifier.h"

#include "AppName.h"
#include "DevicePathHint.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDebug>
#include <tuvonotifications-qt5/notification.h>

namespace {

const QString PortgateService = QStringLiteral("ru.talvoros.DevicePortgate1");
const QString PortgateManagerPath = QStringLiteral("/ru/talvoros/DevicePortgate1/Usb");
const QString PortgateManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString PortgateDeviceInterface = QStringLiteral("ru.talvoros.DevicePortgate1.UsbDevice");
const QString ProductProperty = QStringLiteral("Product");

using ManagedObjects = QMap<QDBusObjectPath, QVariantMapMap>;

} // namespace

// Lets the map travel as a `QVariant`; `loadDevices` also registers it with QtDBus, which needs
// both to read the reply.
Q_DECLARE_METATYPE(ManagedObjects)

UsbDeviceNotifier::UsbDeviceNotifier(QObject *parent, const QDBusConnection &bus)
    : QObject(parent)
{
    registerQVariantMapMap();
    loadDevices(bus);
    // `connect` is not const, so it needs a copy of the handle; the copy refers to the same bus
    // connection.
    QDBusConnection connection(bus);
    if (!connection.connect(PortgateService, PortgateManagerPath, PortgateManagerInterface,
                            QStringLiteral("InterfacesAdded"), this,
                            SLOT(onObjectAdded(QDBusObjectPath, QVariantMapMap))))
        qWarning() << "Failed to connect to signal"
                   << "InterfacesAdded";
    if (!connection.connect(PortgateService, PortgateManagerPath, PortgateManagerInterface,
                            QStringLiteral("InterfacesRemoved"), this,
                            SLOT(onObjectRemoved(QDBusObjectPath, QStringList))))
        qWarning() << "Failed to connect to signal"
                   << "InterfacesRemoved";
}

// Blocks until the daemon answers or the call fails. On failure the map stays empty, and the later
// removal of a device that was already present is only logged.
void UsbDeviceNotifier::loadDevices(const QDBusConnection &bus)
{
    qDBusRegisterMetaType<ManagedObjects>();
    const QDBusReply<ManagedObjects> reply = bus.call(QDBusMessage::createMethodCall(
        PortgateService, PortgateManagerPath, PortgateManagerInterface, QStringLiteral("GetManagedObjects")));
    if (!reply.isValid()) {
        qWarning() << "Failed to get managed objects" << reply.error().message();
        return;
    }
    const ManagedObjects objects = reply.value();
    for (auto object = objects.cbegin(); object != objects.cend(); ++object)
        m_devices.insert(object.key().path(),
                         object.value().value(PortgateDeviceInterface).value(ProductProperty).toString());
}

// The path hint ties the notification to its device, so that `onObjectRemoved` can close it by
// path.
void UsbDeviceNotifier::publish(const QString &path, const QString &body)
{
    auto *notification = new Notification(this);
    notification->setAppName(notificationAppName());
    notification->setUrgency(2);
    notification->setIsTransient(true);
    notification->setHintValue(DevicePathHint, path);
    notification->setAppIcon(QStringLiteral("image://theme/icon-m-usb"));
    notification->setBody(body);
    notification->publish();
}

void UsbDeviceNotifier::onObjectAdded(const QDBusObjectPath &object, const QVariantMapMap &interfaces)
{
    const QVariantMap properties = interfaces.value(PortgateDeviceInterface);
    // The fallback text is stored as the name too, so the disconnect message speaks of the same
    // unknown device.
    const QString product = properties.contains(ProductProperty) ? properties.value(ProductProperty).toString()
                                                                 : qtTrId("sysherald-notification_unknown_device");
    publish(object.path(), qtTrId("sysherald-notification_body-usb_device_connected").arg(product));
    m_devices.insert(object.path(), product);
}

void UsbDeviceNotifier::onObjectRemoved(const QDBusObjectPath &object, const QStringList &)
{
    // Closing comes first because the disconnect message below carries the same path hint and is
    // meant to stay.
    closeDeviceNotifications(object.path());
    const auto known = m_devices.find(object.path());
    if (known == m_devices.end()) {
        qWarning() << "Unable to find device by objectPath: " << object.path();
        return;
    }
    publish(object.path(), qtTrId("sysherald-notification_body-usb_device_disconnected").arg(known.value()));
    // `known` is read for the message above, so the entry may only be erased after it. A path
    // added again later starts with a fresh entry.
    m_devices.erase(known);
}
