#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

class NetConnmanVpnManagerInterface;
class QDBusPendingCallWatcher;
class VpnConnection;

/// The VPN connections known to the connection manager's VPN service, followed over D-Bus.
class VpnManager : public QObject {
    Q_OBJECT
public:
    /// Asks for the connections at once; they are there when `populatedChanged` comes.
    explicit VpnManager(const QDBusConnection &bus, QObject *parent = nullptr);
    ~VpnManager() override;

    QVector<VpnConnection *> connections() const;
    /// Null for a path the VPN service has not announced.
    VpnConnection *connection(const QString &path) const;

signals:
    /// The list was read anew: at start and whenever the VPN service comes back, or it went away.
    void populatedChanged();
    void connectionAdded(const QString &path);

private:
    void fetchConnections();
    void handleConnections(QDBusPendingCallWatcher *call);
    void addConnection(const QString &path, const QVariantMap &properties);
    void removeConnection(const QString &path);
    void clear();

    QDBusConnection m_bus;
    NetConnmanVpnManagerInterface *m_manager;
    QMap<QString, VpnConnection *> m_connections;
};
