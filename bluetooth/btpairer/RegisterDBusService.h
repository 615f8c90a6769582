#pragma once

#include <QDBusConnection>
#include <QString>

class QObject;

/// Publishes the object's adaptors at the path and takes the service name on the connection,
/// replacing an owner that allows it and not letting others take it away later. Failures are logged.
void registerDBusService(QDBusConnection connection, const QString &path, const QString &service, QObject *object);
