/*
 * Mirrors the daemon's objects on the system bus as a list of devices. The constructor asks for
 * the existing objects with one blocking call per kind and then subscribes to the object manager's
 * signals, from which objectAdded and objectRemoved update the list. The table from devicesHelper
 * tells the kinds apart and supplies how to create and announce each one. The filter does not
 * decide what enters the list, only what the getters return and which changes are signalled.
 */
#include "ManagerPrivate.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDebug>
#include <algorithm>

namespace Talvor::Devices {

namespace {

const QString ServiceName = QStringLiteral("ru.talvoros.DevicePortgate1");
const QString ObjectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString DeviceTypeKey = QStringLiteral("DeviceType");

template <typename Device>
DeviceHelper helper(const char *path, const char *interface, const char *name,
                    void (ManagerPrivate::*signal)(QSharedPointer<Device>, bool))
{
    return DeviceHelper{QString::fromLatin1(path), QString::fromLatin1(interface), QString::fromLatin1(name),
                        [signal](ManagerPrivate *manager, const QSharedPointer<BaseDevice> &device, bool added) {
                            // The cast is unchecked. It holds because the device was made by the
                            // create function of the same table entry, so an entry must use one
                            // Device type for both.
                            Q_EMIT(manager->*signal)(device.template staticCast<Device>(), added);
                        },
                        [](ManagerPrivate *, const QString &objectPath, const QVariantMap &properties) {
                            return QSharedPointer<BaseDevice>(new Device(objectPath, properties));
                        }};
}

void registerTypes()
{
    // The initialiser of a local static runs once per process, so further managers do not register
    // again.
    static const bool registered = [] {
        qRegisterMetaType<ManagedInterface>("ManagedInterface");
        qRegisterMetaType<ManagedInterfaces>("ManagedInterfaces");
        // The slot's parameter carries the qualified name, under which the bus matches it.
        qRegisterMetaType<ManagedInterface>("Talvor::Devices::ManagedInterface");
        qDBusRegisterMetaType<ManagedInterface>();
        qDBusRegisterMetaType<ManagedInterfaces>();
        qRegisterMetaType<UsbDevicePtr>("Talvor::Devices::UsbDevicePtr");
        qRegisterMetaType<UsbSerialDevicePtr>("Talvor::Devices::UsbSerialDevicePtr");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

const QMap<DeviceType, DeviceHelper> &devicesHelper()
{
    static const QMap<DeviceType, DeviceHelper> table = {
        {DeviceType::Usb, helper<Usb>("/ru/talvoros/DevicePortgate1/Usb", "ru.talvoros.DevicePortgate1.UsbDevice",
                                      "usb", &ManagerPrivate::usbDevicesUpdated)},
        {DeviceType::UsbSerial,
         helper<UsbSerial>("/ru/talvoros/DevicePortgate1/Serial", "ru.talvoros.DevicePortgate1.UsbSerialDevice",
                           "usb-serial", &ManagerPrivate::usbSerialDevicesUpdated)},
    };
    return table;
}

ManagerPrivate::ManagerPrivate(QObject *parent)
    : QObject(parent)
    , filter(new Filter)
{
    // The types must be known before the first call, or the reply and the signal arguments could
    // not be converted.
    registerTypes();
    loadDevices(DeviceType::Usb);
    loadDevices(DeviceType::UsbSerial);
    monitorDevices(DeviceType::Usb);
    monitorDevices(DeviceType::UsbSerial);
}

ManagerPrivate::~ManagerPrivate()
{
    delete filter;
}

void ManagerPrivate::loadDevices(DeviceType type)
{
    const DeviceHelper entry = devicesHelper().value(type);
    const QDBusMessage request =
        QDBusMessage::createMethodCall(ServiceName, entry.path, ObjectManagerInterface, "GetManagedObjects");
    const QDBusReply<ManagedInterfaces> reply = QDBusConnection::systemBus().call(request, QDBus::Block);
    // A daemon that does not answer is no fatal error: the list stays as it is, and later
    // InterfacesAdded signals can still fill it.
    if (!reply.isValid()) {
        qWarning() << "Failed to get managed objects" << reply.error().message();
        return;
    }
    const ManagedInterfaces objects = reply.value();
    for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
        QVariantMap properties = object.value().value(entry.interface);
        // The kind is stored as an ordinary property, so that DeviceType criteria can match it and
        // devicesOf and objectRemoved can recognise the kind later.
        properties.insert(DeviceTypeKey, entry.name);
        devices.append(entry.create(this, object.key().path(), properties));
    }
}

void ManagerPrivate::monitorDevices(DeviceType type)
{
    const DeviceHelper entry = devicesHelper().value(type);
    QDBusConnection bus = QDBusConnection::systemBus();
    // SLOT compares text, so the parameter types must be spelled as in the slot's declaration,
    // namespace included. Both kinds share the two slots.
    bus.connect(ServiceName, entry.path, ObjectManagerInterface, QStringLiteral("InterfacesAdded"), this,
                SLOT(objectAdded(QDBusObjectPath, Talvor::Devices::ManagedInterface)));
    bus.connect(ServiceName, entry.path, ObjectManagerInterface, QStringLiteral("InterfacesRemoved"), this,
                SLOT(objectRemoved(QDBusObjectPath, QStringList)));
}

void ManagerPrivate::objectAdded(const QDBusObjectPath &objectPath, const ManagedInterface &interfaces)
{
    // The interface decides the kind, not the path. An object with no known interface adds
    // nothing, and one with both would add two devices.
    for (const DeviceHelper &entry : devicesHelper()) {
        const auto found = interfaces.constFind(entry.interface);
        if (found == interfaces.cend())
            continue;
        QVariantMap properties = found.value();
        properties.insert(DeviceTypeKey, entry.name);
        const QSharedPointer<BaseDevice> device = entry.create(this, objectPath.path(), properties);
        devices.append(device);
        if (filter->match(device.data()))
            entry.notify(this, device, true);
    }
}

void ManagerPrivate::objectRemoved(const QDBusObjectPath &objectPath, const QStringList &)
{
    // The search stops at the first match, so of two entries with the same path the older one
    // goes.
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const QSharedPointer<BaseDevice> &device) {
        return device->path() == objectPath.path();
    });
    if (found == devices.end())
        return;
    // This copy keeps the device alive after erase, which invalidates the iterator, so that it can
    // still be matched and announced.
    const QSharedPointer<BaseDevice> device = *found;
    devices.erase(found);
    // The filter is asked as it stands now, so a device announced on arrival leaves silently if
    // the filter has since come to reject it.
    if (!filter->match(device.data()))
        return;
    const QString name = device->rawProperties().value(DeviceTypeKey).toString();
    for (const DeviceHelper &entry : devicesHelper())
        if (entry.name == name)
            entry.notify(this, device, false);
}

template <typename Device>
QVector<QSharedPointer<Device>> ManagerPrivate::devicesOf(DeviceType type) const
{
    const QString name = devicesHelper().value(type).name;
    QVector<QSharedPointer<Device>> result;
    // The kind is checked before the static cast below, which would otherwise be applied to
    // devices of the other class.
    for (const QSharedPointer<BaseDevice> &device : devices)
        if (device->rawProperties().value(DeviceTypeKey).toString() == name && filter->match(device.data()))
            result.append(device.staticCast<Device>());
    return result;
}

QVector<UsbDevicePtr> ManagerPrivate::usbDevices() const
{
    return devicesOf<Usb>(DeviceType::Usb);
}

QVector<UsbSerialDevicePtr> ManagerPrivate::usbSerialDevices() const
{
    return devicesOf<UsbSerial>(DeviceType::UsbSerial);
}

} // namespace Talvor::Devices
