/*
 * Keeps a local copy of the connection manager's state, offline mode and technologies, so the
 * getters answer without a D-Bus call. The constructor connects the property and technology
 * signals and a watcher of the service name, then fills the copy with blocking reads. Afterwards
 * the event loop delivers changes: a signal updates one value, the service's registration reads
 * everything anew, and its loss sets "offline" and empties the list. Technology objects belong to
 * this manager and are deleted on removal or a new read, so callers must not keep their pointers.
 */
#include "connman-qt5/NetworkManager.h"

#include "ConnmanObjectList.h"
#include "connman-qt5/NetworkManagerFactory.h"
#include "connman-qt5/NetworkTechnology.h"
#include "connman_manager_interface.h"

#include <QDBusServiceWatcher>

namespace {
const QString ConnmanService = QStringLiteral("net.connman");
const QString StateProperty = QStringLiteral("State");
const QString OfflineModeProperty = QStringLiteral("OfflineMode");
} // namespace

NetworkManager::NetworkManager(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_manager(new NetConnmanManagerInterface(ConnmanService, QStringLiteral("/"), bus, this))
{
    // QtDBus needs these types to unpack the GetTechnologies reply, so they are registered before
    // the first read.
    registerConnmanTypes();
    connect(m_manager, &NetConnmanManagerInterface::PropertyChanged, this,
            [this](const QString &name, const QDBusVariant &value) {
                // The state is passed on even when unchanged, but offline mode only on a real
                // change: with false held, a first report of true emits and a second does not.
                if (name == StateProperty) {
                    setState(value.variant().toString());
                } else if (name == OfflineModeProperty && value.variant().toBool() != m_offlineMode) {
                    m_offlineMode = value.variant().toBool();
                    emit offlineModeChanged(m_offlineMode);
                }
            });
    connect(m_manager, &NetConnmanManagerInterface::TechnologyAdded, this,
            [this](const QDBusObjectPath &path, const QVariantMap &properties) {
                m_technologies.append(new NetworkTechnology(path.path(), properties, m_bus, this));
                emit technologiesChanged();
            });
    connect(m_manager, &NetConnmanManagerInterface::TechnologyRemoved, this, [this](const QDBusObjectPath &path) {
        for (int i = 0; i < m_technologies.size(); ++i) {
            if (m_technologies.at(i)->path() == path.path()) {
                // Taken out of the list before the signal goes out, so receivers no longer find
                // the deleted object.
                delete m_technologies.takeAt(i);
                emit technologiesChanged();
                return;
            }
        }
    });
    auto *watcher = new QDBusServiceWatcher(
        ConnmanService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        readState();
        readTechnologies();
    });
    // Without the connection manager nothing is known to be connected.
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        setState(QStringLiteral("offline"));
        clearTechnologies();
    });
    QDBusPendingReply<QVariantMap> reply = m_manager->GetProperties();
    // Blocks until an answer or an error, so state() is usable once the constructor returns. The
    // members are set directly because nobody can be connected to the signals yet.
    reply.waitForFinished();
    m_state = reply.isValid() ? reply.value().value(StateProperty).toString() : QString();
    m_offlineMode = reply.isValid() && reply.value().value(OfflineModeProperty).toBool();
    readTechnologies();
}

NetworkManager *NetworkManager::instance()
{
    return NetworkManagerFactory::createInstance();
}

void NetworkManager::setOfflineMode(bool offline)
{
    // The member stays as it is here; it follows when PropertyChanged reports the new value.
    m_manager->SetProperty(OfflineModeProperty, QDBusVariant(offline));
}

NetworkTechnology *NetworkManager::getTechnology(const QString &type) const
{
    for (NetworkTechnology *technology : m_technologies) {
        if (technology->type() == type)
            return technology;
    }
    return nullptr;
}

void NetworkManager::readTechnologies()
{
    QDBusPendingReply<ConnmanObjectList> reply = m_manager->GetTechnologies();
    reply.waitForFinished();
    // A failed call leaves the present list and its objects untouched.
    if (!reply.isValid())
        return;
    qDeleteAll(m_technologies);
    m_technologies.clear();
    for (const ConnmanObject &object : reply.value())
        m_technologies.append(new NetworkTechnology(object.path.path(), object.properties, m_bus, this));
    if (!m_technologies.isEmpty())
        emit technologiesChanged();
}

void NetworkManager::clearTechnologies()
{
    if (m_technologies.isEmpty())
        return;
    qDeleteAll(m_technologies);
    m_technologies.clear();
    emit technologiesChanged();
}

NetworkManager::~NetworkManager() = default;

void NetworkManager::readState()
{
    QDBusPendingReply<QVariantMap> reply = m_manager->GetProperties();
    reply.waitForFinished();
    if (!reply.isValid())
        return;
    const bool offline = reply.value().value(OfflineModeProperty).toBool();
    // Offline mode is updated before the state, so a receiver of stateChanged already reads the
    // matching offlineMode().
    if (offline != m_offlineMode) {
        m_offlineMode = offline;
        emit offlineModeChanged(m_offlineMode);
    }
    setState(reply.value().value(StateProperty).toString());
}

void NetworkManager::setState(const QString &state)
{
    m_state = state;
    emit stateChanged(m_state);
}
