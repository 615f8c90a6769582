/*
 * Follows the usable adapter and reports its power, whether a device is connected, and the
 * connected devices' names. Adapter signals lead to updatePowered and updateConnected, which emit
 * only when the recomputed value differs from the stored one. Names are tracked from the first
 * connectedDeviceNames call on: it scans the manager's devices and subscribes to their changes,
 * which then edit m_devices and reach m_names through a short timer.
 */
#include "BluetoothStatus.h"

#include "AdapterConnection.h"
#include "SharedBluezManager.h"

#include <BluezQt/Adapter>
#include <BluezQt/Device>
#include <BluezQt/Manager>
#include <QTimerEvent>

BluetoothStatus::BluetoothStatus(QObject *parent)
    : BluetoothStatus(NamesDelayMs, parent)
{
}

BluetoothStatus::BluetoothStatus(int namesDelayMs, QObject *parent)
    : QObject(parent)
    , m_manager(sharedBluezManager())
    , m_namesDelayMs(namesDelayMs)
{
    connect(m_manager.data(), &BluezQt::Manager::usableAdapterChanged, this, &BluetoothStatus::setAdapter);
    setAdapter(m_manager->usableAdapter());
}

BluetoothStatus::~BluetoothStatus() = default;

QString BluetoothStatus::path() const
{
    return QStringLiteral("system_settings/connectivity/bluetooth/enable_switch");
}

QStringList BluetoothStatus::connectedDeviceNames()
{
    if (!m_tracking)
        rescan();
    return m_names;
}

void BluetoothStatus::setAdapter(const BluezQt::AdapterPtr &adapter)
{
    if (adapter == m_adapter)
        return;
    // The manager or others may keep the former adapter alive, and its signals must no longer
    // reach this object.
    if (m_adapter)
        disconnect(m_adapter.data(), nullptr, this, nullptr);
    delete m_adapterConnection;
    m_adapterConnection = nullptr;
    m_adapter = adapter;
    if (m_adapter) {
        m_adapterConnection = new AdapterConnection(m_adapter, this);
        connect(m_adapterConnection, &AdapterConnection::connectedChanged, this, &BluetoothStatus::updateConnected);
        connect(m_adapter.data(), &BluezQt::Adapter::poweredChanged, this, &BluetoothStatus::updatePowered);
    }

    m_devices.clear();
    // m_connected still describes the former adapter here; updateConnected below corrects it and
    // clears or rescans the devices again if it changed.
    if (m_connected && m_tracking)
        rescan();
    else
        updateNames();
    updateConnected();
    updatePowered();
}

void BluetoothStatus::updatePowered()
{
    const bool powered = m_adapter && m_adapter->isPowered();
    if (powered == m_powered)
        return;
    m_powered = powered;
    // Run before the signal, so that a slot on poweredChanged already finds the connection state
    // settled. Switching off an adapter with a connected device therefore emits connectedChanged
    // first.
    updateConnected();
    emit poweredChanged();
}

void BluetoothStatus::updateConnected()
{
    // setAdapter creates m_adapterConnection together with a non-null m_adapter, so testing the
    // adapter covers both pointers.
    const bool connected = m_adapter && m_adapterConnection->isConnected() && m_adapter->isPowered();
    if (connected == m_connected)
        return;
    // A pending refresh is dropped because the names are rebuilt right here.
    m_updateTimer.stop();
    m_connected = connected;
    m_devices.clear();
    if (m_connected && m_tracking)
        rescan();
    else
        updateNames();
    emit connectedChanged();
}

// Only adds devices, so callers that replace the set clear m_devices beforehand.
void BluetoothStatus::rescan()
{
    for (const BluezQt::DevicePtr &device : m_manager->devices()) {
        if (device->isConnected())
            m_devices.insert(device->ubi(), device);
    }
    // Runs before m_tracking is set, so the first scan fills m_names without emitting a change to
    // the very caller that is about to receive the list.
    updateNames();
    // Later scans stop here; connecting again would deliver each device signal twice.
    if (m_tracking)
        return;
    m_tracking = true;
    connect(m_manager.data(), &BluezQt::Manager::deviceAdded, this, &BluetoothStatus::deviceAdded);
    connect(m_manager.data(), &BluezQt::Manager::deviceRemoved, this, &BluetoothStatus::deviceRemoved);
    connect(m_manager.data(), &BluezQt::Manager::deviceChanged, this, &BluetoothStatus::deviceChanged);
}

void BluetoothStatus::scheduleNames()
{
    // A running timer is not restarted, so steady changes cannot postpone the update. With a delay
    // of 100 ms, changes at 0 and 60 ms both show at 100 ms.
    if (!m_updateTimer.isActive())
        m_updateTimer.start(m_namesDelayMs, this);
}

void BluetoothStatus::deviceAdded(const BluezQt::DevicePtr &device)
{
    if (!m_connected || !device->isConnected())
        return;
    m_devices.insert(device->ubi(), device);
    scheduleNames();
}

void BluetoothStatus::deviceRemoved(const BluezQt::DevicePtr &device)
{
    if (!m_connected || m_devices.remove(device->ubi()) == 0)
        return;
    scheduleNames();
}

void BluetoothStatus::deviceChanged(const BluezQt::DevicePtr &device)
{
    if (!m_connected)
        return;
    // A device already in the set is inserted again under the same key, so that a changed name
    // also leads to an update. One that is neither connected nor in the set is ignored.
    if (device->isConnected())
        m_devices.insert(device->ubi(), device);
    else if (m_devices.remove(device->ubi()) == 0)
        return;
    scheduleNames();
}

void BluetoothStatus::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_updateTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    updateNames();
}

void BluetoothStatus::updateNames()
{
    // The timer would fire repeatedly; stopping it here makes each start good for one update.
    m_updateTimer.stop();
    QStringList names;
    for (const BluezQt::DevicePtr &device : std::as_const(m_devices))
        names.append(device->name());
    if (names == m_names)
        return;
    // Stored before the signal, so that a slot calling connectedDeviceNames reads the new list.
    m_names = names;
    if (m_tracking)
        emit connectedDeviceNamesChanged();
}
