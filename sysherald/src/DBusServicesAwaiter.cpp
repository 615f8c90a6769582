/*
 * Counts names off a set as they turn up, whether listed at start or reported by the watcher; both
 * ways meet in onServiceRegistered.
 */
#include "DBusServicesAwaiter.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDebug>

DBusServicesAwaiter::DBusServicesAwaiter(const QDBusConnection &connection, const QStringList &services,
                                         QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_awaited(services.cbegin(), services.cend())
    , m_watcher(new QDBusServiceWatcher(this))
{
    m_watcher->setConnection(m_connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForRegistration);
    m_watcher->setWatchedServices(services);
}

void DBusServicesAwaiter::start()
{
    // Connected before the list is fetched, so a name that registers in between is not lost; one
    // seen both ways is counted once.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &DBusServicesAwaiter::onServiceRegistered);
    QDBusConnectionInterface *bus = m_connection.interface();
    const QDBusReply<QStringList> registered =
        bus ? bus->registeredServiceNames() : QDBusReply<QStringList>(m_connection.lastError());
    if (!registered.isValid()) {
        qWarning() << "Failed to request a list of already registered dbus services";
        return;
    }
    for (const QString &service : registered.value())
        onServiceRegistered(service);
}

void DBusServicesAwaiter::onServiceRegistered(const QString &service)
{
    // Removal fails for a foreign or already counted name, which keeps the signal from being
    // emitted again after the set is empty.
    if (!m_awaited.remove(service))
        return;
    if (m_awaited.isEmpty())
        emit awaitCompleted();
}
