/*
 * Keeps a map from object path to VpnConnection in step with the VPN service. Unlike a blocking
 * read, fetchConnections returns at once and handleConnections fills the map when the reply
 * arrives through the event loop. Single additions and removals come as signals in between; the
 * service's return starts a new fetch, its loss empties the map. The connections belong to this
 * manager, so their pointers end with removal or the next full list.
 */
#include "connman-qt5/VpnManager.h"

#include "ConnmanObjectList.h"
#include "connman-qt5/VpnConnection.h"
#include "connman_vpn_manager_interface.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace {
const QString VpnService = QStringLiteral("net.connman.vpn");
} // namespace

VpnManager::VpnManager(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    registerConnmanTypes();
    m_manager = new NetConnmanVpnManagerInterface(VpnService, QStringLiteral("/"), bus, this);
    connect(m_manager, &NetConnmanVpnManagerInterface::ConnectionAdded, this,
            [this](const QDBusObjectPath &path, const QVariantMap &properties) {
                // Added first, so a receiver of connectionAdded can look the path up with
                // connection().
                addConnection(path.path(), properties);
                emit connectionAdded(path.path());
            });
    connect(m_manager, &NetConnmanVpnManagerInterface::ConnectionRemoved, this,
            [this](const QDBusObjectPath &path) { removeConnection(path.path()); });
    auto *watcher = new QDBusServiceWatcher(
        VpnService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &VpnManager::fetchConnections);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        clear();
        emit populatedChanged();
    });
    fetchConnections();
}

VpnManager::~VpnManager() = default;

QVector<VpnConnection *> VpnManager::connections() const
{
    // The map sorts by path, so the result is in path order, not in order of arrival.
    return QVector<VpnConnection *>(m_connections.cbegin(), m_connections.cend());
}

VpnConnection *VpnManager::connection(const QString &path) const
{
    return m_connections.value(path);
}

void VpnManager::fetchConnections()
{
    auto *call = new QDBusPendingCallWatcher(m_manager->GetConnections(), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &VpnManager::handleConnections);
}

void VpnManager::handleConnections(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<ConnmanObjectList> reply = *call;
    // On an error, such as an absent service, the map stays and populatedChanged is not sent; a
    // later registration fetches again.
    if (reply.isError())
        return;
    // A fresh list: connections are objects of the service run that announced them.
    clear();
    for (const ConnmanObject &object : reply.value())
        addConnection(object.path.path(), object.properties);
    emit populatedChanged();
}

void VpnManager::addConnection(const QString &path, const QVariantMap &properties)
{
    // A path already known keeps its object, and with it the pointers and signal connections
    // callers hold.
    if (!m_connections.contains(path))
        m_connections.insert(path, new VpnConnection(path, properties, m_bus, this));
}

void VpnManager::removeConnection(const QString &path)
{
    // For an unknown path take() gives null, and deleting null does nothing.
    delete m_connections.take(path);
}

void VpnManager::clear()
{
    // Sends no signal itself; both callers emit populatedChanged once the map is in its final
    // state.
    qDeleteAll(m_connections);
    m_connections.clear();
}
