/*
 * Answers for a USB device from the property map handed over at construction, which setData stores
 * together with the object path. The getters look up fixed, case-sensitive keys spelled as the
 * daemon sends them. Only fileDescriptor goes through open, naming the USB interface.
 */
#include "Usb.h"

namespace Talvor::Devices {

Usb::Usb(const QString &path, const QVariantMap &properties, QObject *parent)
    : BaseDevice(parent)
{
    setData(path, properties);
}

Usb::~Usb() = default;

QString Usb::deviceClass() const
{
    return text(QStringLiteral("DeviceClass"));
}

QString Usb::vendorId() const
{
    return text(QStringLiteral("VendorID"));
}

QString Usb::productId() const
{
    return text(QStringLiteral("ProductID"));
}

QString Usb::serial() const
{
    return text(QStringLiteral("Serial"));
}

QString Usb::manufacturer() const
{
    return text(QStringLiteral("Manufacturer"));
}

QString Usb::product() const
{
    return text(QStringLiteral("Product"));
}

QString Usb::productVersion() const
{
    return text(QStringLiteral("ProductVersion"));
}

int Usb::fileDescriptor()
{
    return open(QStringLiteral("ru.talvoros.DevicePortgate1.UsbDevice"));
}

} // namespace Talvor::Devices
