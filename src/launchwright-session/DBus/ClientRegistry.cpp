/*
 * Keeps the bus name of each client by process id, and ties each entry to that name's life through
 * a callback given to the name watcher.
 */
#include "DBus/ClientRegistry.h"

#include "Core/DBusNameWatcher.h"

namespace DBus {

ClientRegistry *ClientRegistry::instance()
{
    static ClientRegistry *registry = new ClientRegistry;
    return registry;
}

void ClientRegistry::addClient(const QString &processId, const QString &busName)
{
    // Replacing an entry does not cancel the earlier name's watch, hence the comparison below.
    m_clients.insert(processId, busName);
    Core::DBusNameWatcher::instance()->whenNameVanishes(busName, this, [this, processId, busName] {
        // A client that registered again from a newer connection keeps its entry.
        const auto found = m_clients.constFind(processId);
        if (found != m_clients.constEnd() && found.value() == busName)
            m_clients.erase(found);
    });
}

QString ClientRegistry::clientName(const QString &processId) const
{
    return m_clients.value(processId);
}

} // namespace DBus
