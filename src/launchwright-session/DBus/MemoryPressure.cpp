/*
 * Publishes the monitor's memory level on D-Bus and passes each change to the processes that
 * subscribed. Subscribe stores the process id here and the bus name in ClientRegistry;
 * onLevelChanged joins the two again, and drops subscribers whose name is gone.
 */
#include "DBus/MemoryPressure.h"

#include "Core/MemoryMonitor.h"
#include "Core/RuntimeController.h"
#include "DBus/ClientRegistry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

namespace DBus {

namespace {

// The two threes are on unrelated scales, a memory level and an application state, so neither
// constant may stand in for the other.
constexpr int CriticalLevel = 3;
constexpr Core::ApplicationState Hidden = 3;

// Monitor level 2 becomes 100 and 3 becomes 200; 0, 1 and anything else become 0.
int levelToDBus(int level)
{
    switch (level) {
    case 2:
        return 100;
    case CriticalLevel:
        return 200;
    default:
        return 0;
    }
}

} // namespace

MemoryPressure::MemoryPressure(QObject *parent)
    : Context(parent)
{
    connect(Core::MemoryMonitor::instance(), &Core::MemoryMonitor::levelChanged, this,
            &MemoryPressure::onLevelChanged);
}

int MemoryPressure::level() const
{
    return levelToDBus(Core::MemoryMonitor::instance()->level());
}

void MemoryPressure::Subscribe()
{
    const QString processId = clientInfo().processId;
    m_subscribers.insert(processId);
    ClientRegistry::instance()->addClient(processId, message().service());
}

void MemoryPressure::onLevelChanged(int level)
{
    Core::RuntimeController *controller = Core::RuntimeController::instance();
    // The loop has no increment of its own because erase already returns the next element; each
    // path that keeps a subscriber must advance the iterator itself.
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
        const QString name = ClientRegistry::instance()->clientName(*it);
        if (name.isEmpty()) {
            it = m_subscribers.erase(it);
            continue;
        }
        // A hidden application is about to be killed at critical memory; waking it would only
        // make it allocate.
        if (level == CriticalLevel && controller->applicationState(*it) == Hidden) {
            // Skipped for this change only: it stays subscribed.
            ++it;
            continue;
        }
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            name, QStringLiteral("/ru/zyl/Launchwright/MemoryPressure1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        // The standard's three arguments: interface, changed values, and names of invalidated
        // properties, here none.
        signal << QStringLiteral("ru.zyl.Launchwright.MemoryPressure1")
               << QVariantMap{{QStringLiteral("Level"), levelToDBus(level)}} << QStringList();
        QDBusConnection::sessionBus().send(signal);
        controller->letClientRun(*it, Core::UnfreezeReason::Notification);
        ++it;
    }
}

} // namespace DBus
