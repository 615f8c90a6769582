/*
 * Answers for a serial port from the property map handed over at construction, in the same way as
 * Usb does for a USB device. It adds sysPath, a property such as "ttyUSB0", and its fileDescriptor
 * passes the serial interface to open, so the two classes are not interchangeable there.
 */
#include "UsbSerial.h"

namespace Talvor::Devices {

UsbSerial::UsbSerial(const QString &path, const QVariantMap &properties, QObject *parent)
    : BaseDevice(parent)
{
    setData(path, properties);
}

UsbSerial::~UsbSerial() = default;

QString UsbSerial::sysPath() const
{
    return text(QStringLiteral("SysPath"));
}

QString UsbSerial::deviceClass() const
{
    return text(QStringLiteral("DeviceClass"));
}

QString UsbSerial::vendorId() const
{
    return text(QStringLiteral("VendorID"));
}

QString UsbSerial::productId() const
{
    return text(QStringLiteral("ProductID"));
}

QString UsbSerial::serial() const
{
    return text(QStringLiteral("Serial"));
}

QString UsbSerial::manufacturer() const
{
    return text(QStringLiteral("Manufacturer"));
}

QString UsbSerial::product() const
{
    return text(QStringLiteral("Product"));
}

QString UsbSerial::productVersion() const
{
    return text(QStringLiteral("ProductVersion"));
}

int UsbSerial::fileDescriptor()
{
    return open(QStringLiteral("ru.talvoros.DevicePortgate1.UsbSerialDevice"));
}

} // namespace Talvor::Devices
