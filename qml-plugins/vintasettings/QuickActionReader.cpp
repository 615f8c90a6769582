/*
 * Sends the D-Bus call described by an entry's parameter map and handles its failure later, in a
 * callback. trigger remembers the map before sending, because the error callback receives just the
 * D-Bus message and has to find the matching map to learn the package name. That lookup happens
 * when the bus reports the service as unknown, and it ends in a request to the store application.
 * Other errors are logged, except for a missing reply, which is ignored.
 */
#include "QuickActionReader.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QQmlInfo>
#include <mlite5/MRemoteAction.h>

namespace {

const QString ServiceKey = QStringLiteral("remote-service");
const QString PathKey = QStringLiteral("remote-path");
const QString InterfaceKey = QStringLiteral("remote-interface");
const QString MethodKey = QStringLiteral("remote-method");
const QString ArgumentsKey = QStringLiteral("remote-arguments");
const QString PackageKey = QStringLiteral("requires-package");

const QString StoreService = QStringLiteral("com.vinta.vintastore");
const QString StorePath = QStringLiteral("/StoreClient");

} // namespace

QuickActionReader::QuickActionReader(QObject *parent)
    : QObject(parent)
{
}

void QuickActionReader::trigger(const QVariantMap &params)
{
    // Repeated triggers of an equal map are stored once; the map must be in the list before the
    // call so that the error callback can find it.
    if (!m_triggeredActions.contains(params))
        m_triggeredActions.append(params);
    callRemote(params);
}

// Reads the same keys as callRemote but sends nothing. Absent keys become empty strings and an
// absent argument list becomes an empty one.
QString QuickActionReader::remoteActionString(const QVariantMap &params) const
{
    return MRemoteAction(params.value(ServiceKey).toString(), params.value(PathKey).toString(),
                         params.value(InterfaceKey).toString(), params.value(MethodKey).toString(),
                         params.value(ArgumentsKey).toList())
        .toString();
}

void QuickActionReader::callRemote(const QVariantMap &params)
{
    const QString service = params.value(ServiceKey).toString();
    const QString path = params.value(PathKey).toString();
    const QString interface = params.value(InterfaceKey).toString();
    const QString method = params.value(MethodKey).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(params.value(ArgumentsKey).toList());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The call is asynchronous and a successful reply is discarded, as no return slot is given. A
    // false result means the call could not be sent at all; errors from the other side arrive in
    // triggerActionError.
    if (!bus.callWithCallback(call, this, nullptr, SLOT(triggerActionError(QDBusError, QDBusMessage)))) {
        qmlInfo(this) << QStringLiteral("Failed to initialize dbus call to: service=%1 path=%2 interface=%3 "
                                        "method=%4. Error was: %5 %6")
                             .arg(service, path, interface, method, bus.lastError().name(), bus.lastError().message());
    }
}

void QuickActionReader::triggerActionError(const QDBusError &error, const QDBusMessage &message)
{
    // A method that does not answer in time may still have done its work, so this is not reported.
    if (error.type() == QDBusError::NoReply)
        return;
    qmlInfo(this) << QStringLiteral("Failed to send dbus call to: service=%1 path=%2 interface=%3 method=%4. "
                                    "Error was: %5 %6")
                         .arg(message.service(), message.path(), message.interface(), message.member(), error.name(),
                              error.message());
    // Any other error gives no sign that the package is missing, so the store is left alone.
    if (error.type() != QDBusError::ServiceUnknown)
        return;
    for (const QVariantMap &action : qAsConst(m_triggeredActions)) {
        // Arguments are not compared, so actions that differ just in them match the same message.
        // The first match that names a package wins; a match without one lets the search go on.
        if (action.value(ServiceKey).toString() != message.service() ||
            action.value(PathKey).toString() != message.path() ||
            action.value(InterfaceKey).toString() != message.interface() ||
            action.value(MethodKey).toString() != message.member())
            continue;
        const QString package = action.value(PackageKey).toString();
        if (!package.isEmpty()) {
            showInStore(package);
            return;
        }
    }
}

void QuickActionReader::showInStore(const QString &package)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(StoreService, StorePath, StoreService, QStringLiteral("showApp"));
    call.setArguments({package});
    QDBusConnection bus = QDBusConnection::sessionBus();
    // NoBlock sends the request without waiting for the store to start or answer.
    if (bus.call(call, QDBus::NoBlock).type() == QDBusMessage::ErrorMessage)
        qmlInfo(this) << "call to com.vinta.vintastore failed: " << bus.lastError();
}
