/*
 * Puts an object on the bus and then claims the service name. The object comes first, so that a
 * client that sees the name appear already finds the path served.
 */
#include "RegisterDBusService.h"

#include <QDBusConnectionInterface>
#include <QDebug>

namespace {

void warn(const QString &service, const QString &path, const QString &message)
{
    qWarning("Failed to register D-Bus service '%s' at '%s': %s", qUtf8Printable(service), qUtf8Printable(path),
             qUtf8Printable(message));
}

} // namespace

void registerDBusService(QDBusConnection connection, const QString &path, const QString &service, QObject *object)
{
    if (!connection.registerObject(path, object, QDBusConnection::ExportAdaptors)) {
        warn(service, path, connection.lastError().message());
        return;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
        service, QDBusConnectionInterface::ReplaceExistingService, QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means that the request itself failed; a valid one can still report that
    // another owner kept the name. The object stays registered in both cases.
    if (!reply.isValid())
        warn(service, path, reply.error().message());
    else if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        warn(service, path, QStringLiteral("Did not get primary name ownership"));
}
