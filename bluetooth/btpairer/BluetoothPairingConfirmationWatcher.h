#pragma once

#include <BluezQt/Types>
#include <QObject>
#include <QTimer>

class BluetoothSystemAgent;

/// Waits for the real outcome of a pairing the user accepted: the device becomes paired, drops
/// the connection unpaired, or the time runs out. Reports it to the agent once and deletes itself.
class BluetoothPairingConfirmationWatcher : public QObject {
    Q_OBJECT

public:
    BluetoothPairingConfirmationWatcher(const BluezQt::DevicePtr &device, BluetoothSystemAgent *agent, int timeoutMs);

private slots:
    void pairedChanged(bool paired);
    void connectedChanged(bool connected);
    void timeout();

private:
    void finish(bool success);

    BluezQt::DevicePtr m_device;
    BluetoothSystemAgent *m_agent;
    QTimer *m_timer;
    bool m_finished = false;
};
