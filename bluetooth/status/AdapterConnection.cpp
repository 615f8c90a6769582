/*
 * Condenses the connection states of an adapter's devices into one flag. Device signals lead to
 * update(), which recomputes the flag from the full list and emits only when it flips.
 */
#include "AdapterConnection.h"

#include <BluezQt/Adapter>
#include <BluezQt/Device>
#include <algorithm>

AdapterConnection::AdapterConnection(BluezQt::AdapterPtr adapter, QObject *parent)
    : QObject(parent)
    , m_adapter(std::move(adapter))
{
    connect(m_adapter.data(), &BluezQt::Adapter::deviceAdded, this, &AdapterConnection::update);
    connect(m_adapter.data(), &BluezQt::Adapter::deviceRemoved, this, &AdapterConnection::update);
    connect(m_adapter.data(), &BluezQt::Adapter::deviceChanged, this, &AdapterConnection::update);
    m_connected = anyDeviceConnected();
}

bool AdapterConnection::anyDeviceConnected() const
{
    const QList<BluezQt::DevicePtr> devices = m_adapter->devices();
    return std::any_of(devices.begin(), devices.end(),
                       [](const BluezQt::DevicePtr &device) { return device->isConnected(); });
}

void AdapterConnection::update()
{
    const bool connected = anyDeviceConnected();
    // With two devices connected, losing one leaves the flag true and emits nothing; losing the
    // second emits false.
    if (connected == m_connected)
        return;
    m_connected = connected;
    emit connectedChanged(connected);
}
