/*
 * Keeps a set of application ids filled from a system bus signal and answers membership queries
 * from it. The private object registers the types and subscribes in its constructor, then rebuilds
 * the set on each notification. A fact without an application id is resolved from its pid through
 * RuntimeTracker. Until the first notification arrives the set is empty and a query answers false.
 */
#include "ResourceUsageWatcher.h"

#include "Core/ApplicationId.h"
#include "RuntimeTracker.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDebug>

namespace Core {

QDBusArgument &operator<<(QDBusArgument &argument, const ResourceUsage &usage)
{
    argument.beginStructure();
    argument << usage.resource << usage.applicationId << usage.processId;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order operator<< writes them, or the values no longer fit the (ssi)
// signature.
const QDBusArgument &operator>>(const QDBusArgument &argument, ResourceUsage &usage)
{
    argument.beginStructure();
    argument >> usage.resource >> usage.applicationId >> usage.processId;
    argument.endStructure();
    return argument;
}

ResourceUsageWatcher *ResourceUsageWatcher::instance()
{
    static ResourceUsageWatcher *watcher = new ResourceUsageWatcher;
    return watcher;
}

ResourceUsageWatcher::ResourceUsageWatcher()
    : d(new ResourceUsageWatcherPrivate(this))
{
}

bool ResourceUsageWatcher::isUsingMultimedia(const QString &applicationId) const
{
    return d->users.contains(applicationId);
}

ResourceUsageWatcherPrivate::ResourceUsageWatcherPrivate(ResourceUsageWatcher *owner)
    : owner(owner)
{
    // Registration comes before connect(), because Qt needs the types to match the slot's
    // signature and to unpack the D-Bus argument.
    qRegisterMetaType<ResourceUsage>("Core::ResourceUsage");
    qRegisterMetaType<QVector<ResourceUsage>>("QVector<ResourceUsage>");
    qDBusRegisterMetaType<ResourceUsage>();
    qDBusRegisterMetaType<QVector<ResourceUsage>>();
    const bool connected = QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.ohm"), QStringLiteral("/ru/talvoros/PrivacyViolation"),
        QStringLiteral("ru.talvoros.PrivacyViolation"), QStringLiteral("Notify"), this,
        SLOT(onMultimediaUsageNotification(QVector<Core::ResourceUsage>)));
    if (!connected)
        qDebug() << "Failed to connect to Privacy Violation signal!";
}

void ResourceUsageWatcherPrivate::onMultimediaUsageNotification(const QVector<ResourceUsage> &facts)
{
    users.clear();
    for (const ResourceUsage &fact : facts) {
        QString key = fact.applicationId;
        if (key.isEmpty()) {
            const auto [error, processId] = RuntimeTracker::instance()->processIdForPid(fact.processId);
            // A pid the tracker can't resolve drops this one fact; the others still count.
            if (error.code() != 0) {
                qWarning() << "Could not find appId for given pid: " << fact.processId;
                continue;
            }
            // The tracker knows instances; the window rules ask about applications.
            key = ApplicationId::fromProcessId(processId).toString();
        }
        users.insert(key);
    }
}

} // namespace Core
