/*
 * Forwards the public calls to ManagerPrivate, which holds the devices and the filter, and passes
 * its signals on unchanged. Devices already present are loaded while the private part is
 * constructed, so callers read them through the getters.
 */
#include "Manager.h"

#include "ManagerPrivate.h"

namespace Talvor::Devices {

Manager::Manager(QObject *parent)
    : QObject(parent)
    , d_ptr(new ManagerPrivate(this))
{
    d_ptr->q_ptr = this;
    connect(d_ptr, &ManagerPrivate::usbDevicesUpdated, this, &Manager::usbDevicesUpdated);
    connect(d_ptr, &ManagerPrivate::usbSerialDevicesUpdated, this, &Manager::usbSerialDevicesUpdated);
}

// The private part goes with the Manager as its child.
Manager::~Manager() = default;

QVector<UsbDevicePtr> Manager::getUsbDevices()
{
    Q_D(Manager);
    return d->usbDevices();
}

QVector<UsbSerialDevicePtr> Manager::getUsbSerialDevices()
{
    Q_D(Manager);
    return d->usbSerialDevices();
}

Filter &Manager::filter()
{
    Q_D(Manager);
    // This is the live filter: a change shows in the next getter call or announcement.
    return *d->filter;
}

} // namespace Talvor::Devices
