#pragma once

#include <BluezQt/Types>
#include <QBasicTimer>
#include <QMap>
#include <QObject>
#include <QStringList>

class AdapterConnection;

/// The Bluetooth state of the usable adapter for user-interface code: powered, connected and the
/// names of the connected devices. The names are followed only once they have been read.
class BluetoothStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool powered READ powered NOTIFY poweredChanged)
    Q_PROPERTY(bool enabled READ powered NOTIFY poweredChanged)
    Q_PROPERTY(QStringList connectedDeviceNames READ connectedDeviceNames NOTIFY connectedDeviceNamesChanged)

public:
    static constexpr int NamesDelayMs = 200;

    explicit BluetoothStatus(QObject *parent = nullptr);
    /// `namesDelayMs` is how long device changes gather before the names are recomputed.
    BluetoothStatus(int namesDelayMs, QObject *parent);
    ~BluetoothStatus() override;

    QString path() const;
    bool connected() const { return m_connected; }
    bool powered() const { return m_powered; }
    QStringList connectedDeviceNames();

signals:
    void connectedChanged();
    void poweredChanged();
    void connectedDeviceNamesChanged();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void setAdapter(const BluezQt::AdapterPtr &adapter);
    void updatePowered();
    void updateConnected();
    void rescan();
    void updateNames();
    void scheduleNames();
    void deviceAdded(const BluezQt::DevicePtr &device);
    void deviceRemoved(const BluezQt::DevicePtr &device);
    void deviceChanged(const BluezQt::DevicePtr &device);

    BluezQt::ManagerPtr m_manager;
    BluezQt::AdapterPtr m_adapter;
    AdapterConnection *m_adapterConnection = nullptr;
    QMap<QString, BluezQt::DevicePtr> m_devices;
    QStringList m_names;
    QBasicTimer m_updateTimer;
    int m_namesDelayMs;
    bool m_connected = false;
    bool m_powered = false;
    bool m_tracking = false;
};
