/*
 * Listens on the session bus for objects that the USB audio service adds and removes. An added
 * object becomes a notification whose text and icon come from a table indexed by the device's
 * profile number. The notification carries the object path as a hint, and removal uses the same
 * path to close what was shown for the device.
 */
#include "UsbAudioNotifier.h"

#include "AppName.h"
#include "DevicePathHint.h"

#include <QDBusConnection>
#include <QDebug>
#include <tuvonotifications-qt5/notification.h>

namespace {

const QString AudioService = QStringLiteral("ru.talvoros.UsbAudio1");
const QString AudioManagerPath = QStringLiteral("/ru/talvoros/UsbAudio1/ObjectManager");
const QString AudioManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString AudioDeviceInterface = QStringLiteral("ru.talvoros.UsbAudio1.Device");

struct Kind {
    const char *textId;
    const char *icon;
};

// The position is the `CurrentProfile` number, so the order must not change and a new kind goes at
// the end.
const Kind Kinds[] = {
    {"sysherald-notification_body-usb_audio_headset", "image://theme/icon-s-headset"},
    {"sysherald-notification_body-usb_audio_headphone", "image://theme/icon-s-headphone"},
    {"sysherald-notification_body-usb_audio_mic", "image://theme/icon-s-microphone"},
    {"sysherald-notification_body-usb_audio_soundbar", "image://theme/icon-s-accessory-speaker"},
};
const Kind UndefinedKind = {"sysherald-notification_body-usb_audio_undefined", "image://theme/icon-s-sound"};

const Kind &kindOf(uint profile)
{
    // Profile 2 gives the microphone entry; 4 and above fall outside the four entries and give
    // `UndefinedKind`.
    return profile < std::size(Kinds) ? Kinds[profile] : UndefinedKind;
}

} // namespace

UsbAudioNotifier::UsbAudioNotifier(QObject *parent)
    : QObject(parent)
{
    // QtDBus must know the map type before it can deliver `InterfacesAdded` to a slot that takes
    // it.
    registerQVariantMapMap();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.connect(AudioService, AudioManagerPath, AudioManagerInterface, QStringLiteral("InterfacesAdded"), this,
                     SLOT(onObjectAdded(QDBusObjectPath, QVariantMapMap))))
        qWarning() << "Failed to connect to signal"
                   << "InterfacesAdded";
    if (!bus.connect(AudioService, AudioManagerPath, AudioManagerInterface, QStringLiteral("InterfacesRemoved"), this,
                     SLOT(onObjectRemoved(QDBusObjectPath, QStringList))))
        qWarning() << "Failed to connect to signal"
                   << "InterfacesRemoved";
}

void UsbAudioNotifier::onObjectAdded(const QDBusObjectPath &object, const QVariantMapMap &interfaces)
{
    const QVariantMap properties = interfaces.value(AudioDeviceInterface);
    // The default of 4 is one past the table, so a device without a profile is shown as undefined.
    // A fifth table entry would need a higher default.
    const Kind &kind = kindOf(properties.value(QStringLiteral("CurrentProfile"), 4u).toUInt());
    const QString name = properties.value(QStringLiteral("Name")).toString();

    auto *notification = new Notification(this);
    notification->setAppName(notificationAppName());
    notification->setUrgency(2);
    notification->setIsTransient(true);
    notification->setHintValue(DevicePathHint, object.path());
    notification->setAppIcon(QString::fromLatin1(kind.icon));
    // The two-argument `arg` fills both places in one pass, so a device name that itself contains
    // "%2" is kept as it is.
    notification->setBody(qtTrId("sysherald-notification_body-usb_audio_connected").arg(name, qtTrId(kind.textId)));
    notification->publish();
}

void UsbAudioNotifier::onObjectRemoved(const QDBusObjectPath &object, const QStringList &)
{
    closeDeviceNotifications(object.path());
}
