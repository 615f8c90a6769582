/*
 * Holds the path and properties that BaseDevice's setData fills and its other methods read.
 */
#pragma once

#include <QString>
#include <QVariantMap>

namespace Talvor::Devices {

class BaseDevice;

class BaseDevicePrivate {
public:
    explicit BaseDevicePrivate(BaseDevice *q)
        : q_ptr(q)
    {
    }

    BaseDevice *q_ptr;
    QString path;
    QVariantMap properties;
};

} // namespace Talvor::Devices
