#pragma once

#include "Filter.h"
#include "Usb.h"
#include "UsbSerial.h"
#include "deviceportgate-global.h"

#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QVariantMap>
#include <QVector>

namespace Talvor::Devices {

enum class DeviceType {
    Usb = 0,
    UsbSerial = 1,
};

/// One object's interfaces with their properties, as the daemon's object managers report them; both
/// are registered under these names with their D-Bus marshalling.
using ManagedInterface = QMap<QString, QVariantMap>;
using ManagedInterfaces = QMap<QDBusObjectPath, ManagedInterface>;

class ManagerPrivate;

/// The USB devices and serial ports that the device daemon publishes, followed as they come and go.
class DEVICEPORTGATE_EXPORT Manager : public QObject {
    Q_OBJECT
public:
    /// Loads the daemon's devices (blocking) and follows its changes from then on.
    explicit Manager(QObject *parent = nullptr);
    ~Manager() override;

    /// The current devices that the filter accepts.
    QVector<UsbDevicePtr> getUsbDevices();
    QVector<UsbSerialDevicePtr> getUsbSerialDevices();
    Filter &filter();

Q_SIGNALS:
    void usbDevicesUpdated(Talvor::Devices::UsbDevicePtr device, bool added);
    void usbSerialDevicesUpdated(Talvor::Devices::UsbSerialDevicePtr device, bool added);

private:
    ManagerPrivate *d_ptr;
    Q_DECLARE_PRIVATE(Manager)
};

} // namespace Talvor::Devices
