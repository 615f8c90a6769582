#pragma once

#include "Filter.h"
#include "Manager.h"

#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>
#include <functional>

namespace Talvor::Devices {

class ManagerPrivate;

/// What the manager knows of one device kind: where the daemon lists it, the interface its objects
/// carry, its name (the devices' "DeviceType"), how to announce a device and how to make one.
struct DeviceHelper {
    QString path;
    QString interface;
    QString name;
    std::function<void(ManagerPrivate *, const QSharedPointer<BaseDevice> &, bool)> notify;
    std::function<QSharedPointer<BaseDevice>(ManagerPrivate *, const QString &, const QVariantMap &)> create;
};

/// The device kinds, in the order they are loaded and looked up; built once and never changed.
const QMap<DeviceType, DeviceHelper> &devicesHelper();

class DEVICEPORTGATE_EXPORT ManagerPrivate : public QObject {
    Q_OBJECT
public:
    explicit ManagerPrivate(QObject *parent = nullptr);
    ~ManagerPrivate() override;

    void loadDevices(DeviceType type);
    void monitorDevices(DeviceType type);
    QVector<UsbDevicePtr> usbDevices() const;
    QVector<UsbSerialDevicePtr> usbSerialDevices() const;

    Manager *q_ptr = nullptr;
    /// Every device of both kinds, in the order they became known, whether the filter accepts them or not.
    QVector<QSharedPointer<BaseDevice>> devices;
    Filter *filter;

Q_SIGNALS:
    void usbDevicesUpdated(Talvor::Devices::UsbDevicePtr device, bool added);
    void usbSerialDevicesUpdated(Talvor::Devices::UsbSerialDevicePtr device, bool added);

private Q_SLOTS:
    void objectAdded(const QDBusObjectPath &objectPath, const Talvor::Devices::ManagedInterface &interfaces);
    void objectRemoved(const QDBusObjectPath &objectPath, const QStringList &interfaces);

private:
    template <typename Device>
    QVector<QSharedPointer<Device>> devicesOf(DeviceType type) const;
};

} // namespace Talvor::Devices
