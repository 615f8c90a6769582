#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace DBus {

class PropertyNotifierPrivate;

/// Sends "PropertiesChanged" for an exported object's notify properties, batched per event-loop turn.
class PropertyNotifier : public QObject {
    Q_OBJECT
public:
    /// Create it after exporting the object at the path; it lives as the object's child.
    PropertyNotifier(const QDBusConnection &connection, const QString &path, QObject *object);
    ~PropertyNotifier() override;

    /// Compares and sends at once; an empty list means every property of the object's own class.
    void notifyPropertiesChanged(const QStringList &names);

private:
    PropertyNotifierPrivate *d;
};

} // namespace DBus
