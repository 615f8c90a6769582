#pragma once

#include <QObject>

/// Tells the push client whether the device is online and when a VPN connection comes or goes.
/// It does not follow the connection manager yet: it reports the device offline and signals nothing,
/// so a client built on it stays offline until the connection manager is followed.
class Monitor : public QObject {
    Q_OBJECT

public:
    explicit Monitor(QObject *parent = nullptr);
    ~Monitor() override;

    virtual bool isOnline() const;

signals:
    void deviceOnline();
    void deviceOffline();
    void vpnConnectedChanged();
};
