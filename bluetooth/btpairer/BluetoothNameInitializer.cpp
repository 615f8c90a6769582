/*
 * Gives a nameless Bluetooth adapter the device's marketed name, once. A stored flag records that
 * this was done: when it is set the object deletes itself at once, otherwise it waits for a
 * suitable adapter. It must therefore be created with new.
 */
#include "BluetoothNameInitializer.h"

#include <BluezQt/Adapter>
#include <BluezQt/Manager>
#include <QDebug>
#include <mlite5/MGConfItem.h>
#include <swucommon/SwuDeviceInfo.h>

BluetoothNameInitializer::BluetoothNameInitializer(const BluezQt::ManagerPtr &manager, QObject *parent)
    : QObject(parent)
    , m_flag(new MGConfItem(QString::fromLatin1(FlagKey), this))
{
    if (flagSet()) {
        deleteLater();
        return;
    }
    connect(manager.data(), &BluezQt::Manager::usableAdapterChanged, this, &BluetoothNameInitializer::adapterChanged);
}

bool BluetoothNameInitializer::flagSet() const
{
    return m_flag->value(false).toBool();
}

void BluetoothNameInitializer::adapterChanged(const BluezQt::AdapterPtr &adapter)
{
    // The adapter is null when no usable one is left. One that already has a name is left alone
    // without setting the flag, so a nameless one can still be handled later.
    if (!adapter || !adapter->name().isEmpty() || flagSet())
        return;
    const QString name = SwuDeviceInfo(QString()).displayName(SwuDeviceInfo::MarketedName);
    qDebug() << "Naming Bluetooth adapter" << adapter->ubi() << name;
    adapter->setName(name);
    m_flag->set(true);
    m_flag->sync();
    deleteLater();
}
