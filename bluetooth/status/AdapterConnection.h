#pragma once

#include <BluezQt/Types>
#include <QObject>

/// Whether an adapter has a connected device, with a change signal: the adapter of this BluezQt
/// release has no such property, so it is derived from the adapter's devices.
class AdapterConnection : public QObject {
    Q_OBJECT

public:
    AdapterConnection(BluezQt::AdapterPtr adapter, QObject *parent = nullptr);

    bool isConnected() const { return m_connected; }

signals:
    void connectedChanged(bool connected);

private:
    bool anyDeviceConnected() const;
    void update();

    BluezQt::AdapterPtr m_adapter;
    bool m_connected = false;
};
