/*
 * Gives access to one daemon object: setData stores its path and properties, the getters read them
 * back, and call sends a blocking request to that path on the system bus. The subclasses' open
 * builds on call and turns the reply into a descriptor.
 */
#include "BaseDevice.h"

#include "BaseDevicePrivate.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <unistd.h>

namespace Talvor::Devices {

namespace {
constexpr const char *DaemonService = "ru.talvoros.DevicePortgate1";
}

BaseDevice::BaseDevice(QObject *parent)
    : QObject(parent)
    , d_ptr(new BaseDevicePrivate(this))
{
}

BaseDevice::~BaseDevice()
{
    delete d_ptr;
}

QString BaseDevice::path() const
{
    Q_D(const BaseDevice);
    return d->path;
}

QVariantMap BaseDevice::rawProperties() const
{
    Q_D(const BaseDevice);
    return d->properties;
}

QDBusMessage BaseDevice::call(const QString &interface, const QString &method)
{
    Q_D(BaseDevice);
    // The path stays empty until setData has run; such a call is answered locally, without
    // touching the bus.
    if (d->path.isEmpty() || interface.isEmpty())
        return QDBusMessage::createError(QStringLiteral("Internal"), QStringLiteral("Not enough data"));
    const QDBusMessage request = QDBusMessage::createMethodCall(DaemonService, d->path, interface, method);
    // Block halts the calling thread without running its event loop until a reply or the timeout
    // arrives.
    return QDBusConnection::systemBus().call(request, QDBus::Block);
}

void BaseDevice::setData(const QString &path, const QVariantMap &properties)
{
    Q_D(BaseDevice);
    d->path = path;
    d->properties = properties;
}

QString BaseDevice::text(const QString &key) const
{
    Q_D(const BaseDevice);
    return d->properties.value(key).toString();
}

int BaseDevice::open(const QString &interface)
{
    const QDBusMessage reply = call(interface, QStringLiteral("Open"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    // A first argument of another type casts to an invalid descriptor and so also ends in -1.
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!descriptor.isValid())
        return -1;
    // The reply's own descriptor closes with the reply; the duplicate is the caller's.
    return ::dup(descriptor.fileDescriptor());
}

} // namespace Talvor::Devices
