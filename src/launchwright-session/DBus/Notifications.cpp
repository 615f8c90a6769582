/*
 * Stands between applications and the notification manager. Calls go to Core::NotificationManager
 * with a callback that sends the D-Bus reply once the answer arrives, except CloseNotification,
 * which has no value to wait for. The manager's events come back through the constructor's
 * connections, which turn each one into a hand-built signal. Calls that carry text are checked for
 * size before the manager sees them.
 */
#include "DBus/Notifications.h"

#include "Core/Error.h"
#include "Core/NotificationManager.h"
#include "DBus/ArgumentSize.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace DBus {
namespace {

const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

/// An event for the owner alone. An owner the runtime manager does not track has no name to be reached
/// by, and hears it as every listener hears the server's own signals.
void sendToOwner(const Core::ClientInfo &owner, const QString &member, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createTargetedSignal(owner.processId, Path, Interface, member);
    signal.setArguments(arguments);
    QDBusConnection::sessionBus().send(signal);
}

} // namespace

Notifications::Notifications(QObject *parent)
    : Context(parent)
{
    // Messages built by hand are not checked against the signals declared in the class, so each
    // list must keep the declared member name, argument order and types.
    Core::NotificationManager *manager = Core::NotificationManager::instance();
    connect(manager, &Core::NotificationManager::notificationClosed, this,
            [](Core::Id id, unsigned reason, const Core::ClientInfo &owner) {
                sendToOwner(owner, QStringLiteral("NotificationClosed"), {id, reason});
            });
    connect(manager, &Core::NotificationManager::actionInvoked, this,
            [](Core::Id id, const QString &actionKey, const Core::ClientInfo &owner) {
                sendToOwner(owner, QStringLiteral("ActionInvoked"), {id, actionKey});
            });
    connect(manager, &Core::NotificationManager::inputTextSet, this,
            [](Core::Id id, const QString &input, const Core::ClientInfo &owner) {
                sendToOwner(owner, QStringLiteral("InputTextSet"), {id, input});
            });
}

// Must be called while the D-Bus call is being served, since it marks that call as delayed and
// copies its connection and message. Each value in the list becomes one output argument of the
// reply. The function sends a reply whenever it is run, so it must run once at most per call.
std::function<void(const QVariantList &)> Notifications::delayedReply()
{
    setDelayedReply(true);
    return [connection = connection(), message = message()](const QVariantList &values) {
        connection.send(message.createReply(values));
    };
}

QStringList Notifications::GetCapabilities()
{
    // The capture runs delayedReply before the manager is entered, so even an immediate answer
    // finds the call marked as delayed. The inner braces make the whole string list one output
    // argument, not one for each capability.
    Core::NotificationManager::instance()->getCapabilities(
        [reply = delayedReply()](const QStringList &capabilities) { reply({capabilities}); });
    return {};
}

uint Notifications::Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                           const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
{
    // Only the texts, actions and hints are measured; the two integers have a fixed size.
    if (const Core::Error refused = checkArgumentSize({appName, appIcon, summary, body, actions, hints});
        refused.isError()) {
        sendError(refused);
        return 0;
    }
    const Core::ClientInfo client = clientInfo();
    const Core::Error error = Core::NotificationManager::instance()->notify(
        appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, client,
        [reply = delayedReply()](Core::Id id) { reply({id}); });
    // The call is already marked as delayed, so the 0 below is not sent, and without this the
    // caller would get no word of the error.
    if (error.isError())
        sendError(error);
    return 0;
}

// Not delayed: on success the empty reply goes out when this returns.
void Notifications::CloseNotification(uint id)
{
    const Core::Error error = Core::NotificationManager::instance()->closeNotification(id, clientInfo());
    if (error.isError())
        sendError(error);
}

// QtDBus treats the non-const reference parameters as further output arguments, which gives the
// method four strings in its signature. They stay unset here because the callback sends all four
// itself.
QString Notifications::GetServerInformation(QString &, QString &, QString &)
{
    Core::NotificationManager::instance()->getServerInformation(
        [reply = delayedReply()](const QString &name, const QString &vendor, const QString &version,
                                 const QString &specVersion) {
            reply({name, vendor, version, specVersion});
        });
    return {};
}

QVector<Core::NotificationData> Notifications::GetNotifications(const QString &appName)
{
    if (const Core::Error refused = checkArgumentSize({appName}); refused.isError()) {
        sendError(refused);
        return {};
    }
    Core::NotificationManager::instance()->getNotifications(
        appName, clientInfo(),
        [reply = delayedReply()](const QVector<Core::NotificationData> &list) { reply({QVariant::fromValue(list)}); });
    return {};
}

QVector<Core::NotificationData> Notifications::GetNotificationsByCategory(const QString &category)
{
    if (const Core::Error refused = checkArgumentSize({category}); refused.isError()) {
        sendError(refused);
        return {};
    }
    Core::NotificationManager::instance()->getNotificationsByCategory(
        category, clientInfo(),
        [reply = delayedReply()](const QVector<Core::NotificationData> &list) { reply({QVariant::fromValue(list)}); });
    return {};
}

} // namespace DBus
