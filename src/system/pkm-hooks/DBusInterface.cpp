/*
 * Clears what is stored about an application when OnRemove is called: first its autostart
 * settings, then its tasks through the callback given at construction.
 */
#include "pkm-hooks/DBusInterface.h"

#include "autostart/DBusInterface.h"
#include "autostart/Manager.h"

#include <QDBusMessage>
#include <QDebug>

namespace PkmHooks {

DBusInterface::DBusInterface(TaskCleanup taskCleanup, QObject *parent)
    : QObject(parent)
    , m_manager(Autostart::Manager::instance())
    , m_taskCleanup(std::move(taskCleanup))
{
}

void DBusInterface::OnRemove(const QString &application)
{
    // Signalled before the caller is checked, so a refused call shows up as activity too.
    m_idle = false;
    emit isIdleChanged();
    m_idle = true;
    emit isIdleChanged();

    // Removing a user's settings is what SetEnabled guards: the same callers may do it here.
    if (!Autostart::DBusInterface::isCallerAuthorized(connection(), message().service(), {QStringLiteral("privileged")})) {
        sendErrorReply(QDBusError::AccessDenied, QString());
        return;
    }
    const bool autostartRemoved = m_manager->cleanupUninstalledApplication(application);
    if (!autostartRemoved)
        qWarning() << "Failed to remove application" << application << "from autostart";
    // Runs even when the autostart cleanup failed, so one failure does not leave the other's data
    // behind. The caller gets a single error for either or both, and the log tells which.
    const bool tasksRemoved = m_taskCleanup(application);
    if (!tasksRemoved)
        qWarning() << "Failed to remove application" << application << "from task manager";
    if (!autostartRemoved || !tasksRemoved)
        sendErrorReply(QDBusError::Failed, QStringLiteral("Failed to remove application %1").arg(application));
}

} // namespace PkmHooks
