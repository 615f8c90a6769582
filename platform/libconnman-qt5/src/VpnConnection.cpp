/*
 * Reduces the service's "State" property to up or down: the constructor takes the first value from
 * the announced properties, and PropertyChanged feeds later ones through updateProperty.
 */
#include "connman-qt5/VpnConnection.h"

#include "connman_vpn_connection_interface.h"

VpnConnection::VpnConnection(const QString &path, const QVariantMap &properties, const QDBusConnection &bus,
                             QObject *parent)
    : QObject(parent)
    , m_proxy(new NetConnmanVpnConnectionInterface(QStringLiteral("net.connman.vpn"), path, bus, this))
    , m_name(properties.value(QStringLiteral("Name")).toString())
    , m_connected(properties.value(QStringLiteral("State")).toString() == QLatin1String("ready"))
{
    connect(m_proxy, &NetConnmanVpnConnectionInterface::PropertyChanged, this,
            [this](const QString &name, const QDBusVariant &value) { updateProperty(name, value.variant()); });
}

VpnConnection::~VpnConnection() = default;

void VpnConnection::updateProperty(const QString &name, const QVariant &value)
{
    if (name == QLatin1String("Name")) {
        // A new name is stored without a signal; callers see it at their next name().
        m_name = value.toString();
        return;
    }
    if (name != QLatin1String("State"))
        return;
    // Every state but "ready" counts as down, so a move between two such states emits nothing,
    // while "ready" to another state emits once.
    const bool connected = value.toString() == QLatin1String("ready");
    if (connected == m_connected)
        return;
    m_connected = connected;
    emit connectedChanged();
}
