#pragma once

#include "BaseDevice.h"

#include <QSharedPointer>

namespace Talvor::Devices {

/// A USB serial port that the device daemon publishes, described by the USB device carrying it.
class DEVICEPORTGATE_EXPORT UsbSerial : public BaseDevice {
    Q_OBJECT
    Q_PROPERTY(QString sysPath READ sysPath CONSTANT)
    Q_PROPERTY(QString deviceClass READ deviceClass CONSTANT)
    Q_PROPERTY(QString vendorId READ vendorId CONSTANT)
    Q_PROPERTY(QString productId READ productId CONSTANT)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(QString manufacturer READ manufacturer CONSTANT)
    Q_PROPERTY(QString product READ product CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
public:
    UsbSerial(const QString &path, const QVariantMap &properties, QObject *parent = nullptr);
    ~UsbSerial() override;

    QString sysPath() const;
    QString deviceClass() const;
    QString vendorId() const;
    QString productId() const;
    QString serial() const;
    QString manufacturer() const;
    QString product() const;
    QString productVersion() const;

    /// An open descriptor of the port owned by the caller, or -1 when the daemon does not hand one out.
    int fileDescriptor();
};

using UsbSerialDevicePtr = QSharedPointer<UsbSerial>;

} // namespace Talvor::Devices

Q_DECLARE_METATYPE(Talvor::Devices::UsbSerialDevicePtr)
