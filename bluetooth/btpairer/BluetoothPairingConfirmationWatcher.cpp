/*
 * Settles an accepted pairing by whichever comes first: the device's paired signal, its
 * disconnection or a single-shot timer. All three lead to finish(), where m_finished lets only the
 * first one report to the agent.
 */
#include "BluetoothPairingConfirmationWatcher.h"

#include "BluetoothSystemAgent.h"

#include <BluezQt/Device>
#include <QDebug>

BluetoothPairingConfirmationWatcher::BluetoothPairingConfirmationWatcher(const BluezQt::DevicePtr &device,
                                                                         BluetoothSystemAgent *agent, int timeoutMs)
    : QObject(agent)
    , m_device(device)
    , m_agent(agent)
    , m_timer(new QTimer(this))
{
    connect(m_device.data(), &BluezQt::Device::pairedChanged, this,
            &BluetoothPairingConfirmationWatcher::pairedChanged);
    connect(m_device.data(), &BluezQt::Device::connectedChanged, this,
            &BluetoothPairingConfirmationWatcher::connectedChanged);
    m_timer->setSingleShot(true);
    m_timer->setInterval(timeoutMs);
    connect(m_timer, &QTimer::timeout, this, &BluetoothPairingConfirmationWatcher::timeout);
    m_timer->start();
}

void BluetoothPairingConfirmationWatcher::pairedChanged(bool paired)
{
    if (!m_finished && paired)
        finish(true);
}

void BluetoothPairingConfirmationWatcher::connectedChanged(bool connected)
{
    // A disconnection after the device has paired is no failure, so the paired state is checked as
    // well.
    if (!m_finished && !connected && !m_device->isPaired())
        finish(false);
}

void BluetoothPairingConfirmationWatcher::timeout()
{
    // A device that was paired before the watcher started may send no further paired signal; the
    // time-out then finds it paired and reports success.
    if (m_device->isPaired()) {
        finish(true);
        return;
    }
    qWarning() << "Didn't get confirmation of result of pairing result for" << m_device->address() << "assume failure";
    finish(false);
}

void BluetoothPairingConfirmationWatcher::finish(bool success)
{
    if (m_finished)
        return;
    qWarning() << "Bluetooth: Confirmed pairing with" << m_device->address() << (success ? "succeeded" : "failed");
    // Set before the agent is called, so that a signal raised meanwhile cannot report a second
    // result. The deletion is deferred because this may run inside a signal of the device or of
    // the timer.
    m_finished = true;
    m_timer->stop();
    m_agent->pairingResult(m_device->address(), success);
    deleteLater();
}
