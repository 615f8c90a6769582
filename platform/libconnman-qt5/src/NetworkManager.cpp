#include "connman-qt5/NetworkManager.h"

#include "connman_manager_interface.h"

#include <QDBusServiceWatcher>

namespace {
const QString ConnmanService = QStringLiteral("net.connman");
const QString StateProperty = QStringLiteral("State");
} // namespace

NetworkManager::NetworkManager(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_manager(new NetConnmanManagerInterface(ConnmanService, QStringLiteral("/"), bus, this))
{
    connect(m_manager, &NetConnmanManagerInterface::PropertyChanged, this,
            [this](const QString &name, const QDBusVariant &value) {
                if (name == StateProperty)
                    setState(value.variant().toString());
            });
    auto *watcher = new QDBusServiceWatcher(
        ConnmanService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &NetworkManager::readState);
    // Without the connection manager nothing is known to be connected.
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { setState(QStringLiteral("offline")); });
    QDBusPendingReply<QVariantMap> reply = m_manager->GetProperties();
    reply.waitForFinished();
    m_state = reply.isValid() ? reply.value().value(StateProperty).toString() : QString();
}

NetworkManager::~NetworkManager() = default;

void NetworkManager::readState()
{
    QDBusPendingReply<QVariantMap> reply = m_manager->GetProperties();
    reply.waitForFinished();
    if (reply.isValid())
        setState(reply.value().value(StateProperty).toString());
}

void NetworkManager::setState(const QString &state)
{
    m_state = state;
    emit stateChanged(m_state);
}
