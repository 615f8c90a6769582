#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class NetworkManager;
class VpnManager;

/// Tells the push client whether the device is online and when a VPN connection comes up or goes down,
/// from the connection manager's global state and its VPN service.
class Monitor : public QObject {
    Q_OBJECT

public:
    /// Follows the process's shared network and VPN managers.
    explicit Monitor(QObject *parent = nullptr);
    /// Keeps the given managers, which it does not own, and follows nothing.
    Monitor(QObject *parent, NetworkManager *networkManager, VpnManager *vpnManager);
    ~Monitor() override;

    /// True exactly when the connection manager's state is "online".
    virtual bool isOnline() const;

signals:
    void deviceOnline();
    void deviceOffline();
    void vpnConnectedChanged();

public slots:
    void handleNewDeviceState(const QString &state);
    void subscribeForVpnChanges();
    void handleNewVpnConnection(const QString &path);

private:
    QPointer<NetworkManager> m_networkManager;
    QPointer<VpnManager> m_vpnManager;
};
