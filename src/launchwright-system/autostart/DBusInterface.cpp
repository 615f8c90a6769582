/*
 * Answers the autostart calls on D-Bus by passing them to the Manager. SetEnabled replies only
 * after the caller's check has finished, while GetEnabled answers within the call. Both first
 * restart the idle countdown, so each call counts as activity.
 */
#include "autostart/DBusInterface.h"

#include "autostart/Manager.h"

#include <DBus/SystemCallers.h>

namespace Autostart {

DBusInterface::DBusInterface(QObject *parent)
    : QObject(parent)
    , m_manager(Manager::instance())
{
}

// Goes busy and back to idle at once. An InactivityTimer watching this object stops on the first
// signal and starts its full interval again on the second.
void DBusInterface::restartIdleCountdown()
{
    m_idle = false;
    emit isIdleChanged();
    m_idle = true;
    emit isIdleChanged();
}

void DBusInterface::SetEnabled(int uid, const QString &application, bool value)
{
    restartIdleCountdown();
    setDelayedReply(true);
    // The call and its connection are copied because QDBusContext offers them only until this slot
    // returns.
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    DBus::SystemCallers::authorize(call, bus, this, {QStringLiteral("privileged")}, std::nullopt,
                                   [this, call, bus, uid, application, value](bool admitted) {
                                       bus.send(setEnabled(admitted, call, uid, application, value));
                                   });
}

QDBusMessage DBusInterface::setEnabled(bool admitted, const QDBusMessage &call, int uid, const QString &application,
                                       bool value)
{
    // Checked before the arguments, so a refused caller gets AccessDenied whatever it sent.
    if (!admitted)
        return call.createErrorReply(QDBusError::AccessDenied, QString());
    if (uid < -1)
        return call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("UID cannot be less than -1"));
    if (!m_manager->setEnabled(uid, application, value)) {
        const QString who = uid == -1 ? QStringLiteral("all users") : QStringLiteral("user with UID %1").arg(uid);
        return call.createErrorReply(QDBusError::InternalError,
                                     QStringLiteral("Failed to set autostart value for ") + who);
    }
    return call.createReply();
}

QStringList DBusInterface::GetEnabled(int uid)
{
    restartIdleCountdown();
    if (uid == -1) {
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("GetEnabled() method does not support UID -1 (all users)"));
        // This empty list is not sent: sendErrorReply() has already answered and turned off the
        // automatic reply.
        return {};
    }
    if (uid < -1) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("UID cannot be less than 0"));
        return {};
    }
    return m_manager->enabledApplications(uid);
}

} // namespace Autostart
