#pragma once

#include "deviceportgate-global.h"

#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

namespace Talvor::Devices {

class BaseDevicePrivate;

/// One device object of the device daemon: its path and the properties it was published with.
class DEVICEPORTGATE_EXPORT BaseDevice : public QObject {
    Q_OBJECT
public:
    explicit BaseDevice(QObject *parent = nullptr);
    ~BaseDevice() override;

    QString path() const;
    QVariantMap rawProperties() const;
    /// Calls a method without arguments on the device object over the system bus and waits for the
    /// reply; an error reply named "Internal" when the device has no path or no interface is given.
    QDBusMessage call(const QString &interface, const QString &method);

protected:
    /// Set once, by the subclasses' constructors.
    void setData(const QString &path, const QVariantMap &properties);
    /// The property as text; empty when the device has none of that name.
    QString text(const QString &key) const;
    /// A descriptor of the device that the caller owns, opened by the daemon through the interface; -1
    /// when the daemon refuses or cannot be reached.
    int open(const QString &interface);

private:
    BaseDevicePrivate *d_ptr;
    Q_DECLARE_PRIVATE(BaseDevice)
};

} // namespace Talvor::Devices
