#pragma once

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class QDBusArgument;

namespace Core {

/// One fact of the resource policy service's notification, (ssi) on the bus.
struct ResourceUsage {
    /// Not read here.
    QString resource;
    /// May be empty: the process then tells the application.
    QString applicationId;
    int processId = 0;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ResourceUsage &usage);
const QDBusArgument &operator>>(const QDBusArgument &argument, ResourceUsage &usage);

class ResourceUsageWatcherPrivate;

/// The applications that use multimedia resources according to the resource policy service's last
/// notification.
class ResourceUsageWatcher {
public:
    static ResourceUsageWatcher *instance();
    ResourceUsageWatcher(const ResourceUsageWatcher &) = delete;
    ResourceUsageWatcher &operator=(const ResourceUsageWatcher &) = delete;

    bool isUsingMultimedia(const QString &applicationId) const;

private:
    ResourceUsageWatcher();
    ResourceUsageWatcherPrivate *d;
};

class ResourceUsageWatcherPrivate : public QObject {
    Q_OBJECT
public:
    explicit ResourceUsageWatcherPrivate(ResourceUsageWatcher *owner);

    ResourceUsageWatcher *owner;
    QSet<QString> users;

public slots:
    /// Replaces the set: it reflects the latest notification alone.
    void onMultimediaUsageNotification(const QVector<Core::ResourceUsage> &facts);
};

} // namespace Core

Q_DECLARE_METATYPE(Core::ResourceUsage)
