#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class NetConnmanVpnConnectionInterface;

/// One VPN connection of the VPN service: its name, and whether it is up ("ready").
class VpnConnection : public QObject {
    Q_OBJECT
public:
    VpnConnection(const QString &path, const QVariantMap &properties, const QDBusConnection &bus,
                  QObject *parent = nullptr);
    ~VpnConnection() override;

    QString name() const { return m_name; }

signals:
    /// The connection came up or went down.
    void connectedChanged();

private:
    void updateProperty(const QString &name, const QVariant &value);

    NetConnmanVpnConnectionInterface *m_proxy;
    QString m_name;
    bool m_connected = false;
};
