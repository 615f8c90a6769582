/*
 * Turns the connection manager's state string into deviceOnline() or deviceOffline() and passes on
 * the connection changes of VPNs. These are hooked up from two sides, the whole list at the start
 * and when it is populated, and single ones as they are added, so one may be met twice. No state
 * is remembered here: isOnline() asks the manager each time.
 */
#include "network/Monitor.h"

#include <connman-qt5/NetworkManager.h>
#include <connman-qt5/NetworkManagerFactory.h>
#include <connman-qt5/VpnConnection.h>
#include <connman-qt5/VpnManager.h>
#include <connman-qt5/VpnManagerFactory.h>

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcMonitor, "push.network.monitor")

const QString OnlineState = QStringLiteral("online");
} // namespace

Monitor::Monitor(QObject *parent)
    : Monitor(parent, NetworkManagerFactory::createInstance(), VpnManagerFactory::createInstance())
{
    connect(m_networkManager, &NetworkManager::stateChanged, this, &Monitor::handleNewDeviceState);
    connect(m_vpnManager, &VpnManager::populatedChanged, this, &Monitor::subscribeForVpnChanges);
    connect(m_vpnManager, &VpnManager::connectionAdded, this, &Monitor::handleNewVpnConnection);
    // Connections listed before the slots above were connected are picked up here.
    subscribeForVpnChanges();
}

Monitor::Monitor(QObject *parent, NetworkManager *networkManager, VpnManager *vpnManager)
    : QObject(parent)
    , m_networkManager(networkManager)
    , m_vpnManager(vpnManager)
{
}

Monitor::~Monitor() = default;

// False too once the manager is gone, as the QPointer is then null.
bool Monitor::isOnline() const
{
    return m_networkManager && m_networkManager->state() == OnlineState;
}

void Monitor::handleNewDeviceState(const QString &state)
{
    qCDebug(lcMonitor) << "Device state changed to" << state;
    // Every other state, such as "ready" or "idle", counts as offline.
    if (state == OnlineState)
        emit deviceOnline();
    else
        emit deviceOffline();
}

void Monitor::subscribeForVpnChanges()
{
    if (!m_vpnManager)
        return;
    for (VpnConnection *connection : m_vpnManager->connections()) {
        qCDebug(lcMonitor) << "Monitoring VPN" << connection->name() << "connection state";
        // Unique, so that a connection listed again is still forwarded once.
        connect(connection, &VpnConnection::connectedChanged, this, &Monitor::vpnConnectedChanged,
                Qt::UniqueConnection);
    }
}

void Monitor::handleNewVpnConnection(const QString &path)
{
    VpnConnection *connection = m_vpnManager ? m_vpnManager->connection(path) : nullptr;
    if (!connection)
        return;
    qCDebug(lcMonitor) << "New VPN" << connection->name() << ". Monitoring its connection state";
    // subscribeForVpnChanges() may have connected this one already; a unique connection keeps it
    // at one signal per change.
    connect(connection, &VpnConnection::connectedChanged, this, &Monitor::vpnConnectedChanged, Qt::UniqueConnection);
}
