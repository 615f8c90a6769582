/*
 * Answers the notice that a package was removed: the caller is identified asynchronously and
 * checked, then the application's autostart settings and system tasks are cleared. The D-Bus call
 * stays open meanwhile and gets one reply, either success or an error.
 */
#include "pkm-hooks/DBusInterface.h"

#include "DBus/SystemCallers.h"
#include "autostart/Manager.h"

#include <QDBusMessage>
#include <QLoggingCategory>
#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>

namespace PkmHooks {

DBusInterface::DBusInterface(TaskCleanup taskCleanup, QObject *parent)
    : QObject(parent)
    , m_manager(Autostart::Manager::instance())
    , m_taskCleanup(std::move(taskCleanup))
{
}

void DBusInterface::OnRemove(const QString &application)
{
    // Both changes are emitted before the caller is identified, so a watcher of isIdle sees
    // activity, yet the object is idle again while the answer is still pending.
    m_idle = false;
    emit isIdleChanged();
    m_idle = true;
    emit isIdleChanged();

    // Removing a user's settings is what SetEnabled guards: the same callers may do it here.
    setDelayedReply(true);
    // Copied now because the call context is valid only while the slot runs, and the callback may
    // come later.
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    DBus::SystemCallers::of(bus).identify(call, this, [this, call, bus, application](const Caller::Identity &caller) {
        // A caller that isn't admitted gets AccessDenied before either cleanup is tried.
        const bool admitted = DBus::SystemCallers::isAuthorized(caller, {QStringLiteral("privileged")});
        bus.send(admitted ? remove(call, caller, application)
                          : call.createErrorReply(QDBusError::AccessDenied, QString()));
    });
}

QDBusMessage DBusInterface::remove(const QDBusMessage &call, const Caller::Identity &caller, const QString &application)
{
    const std::optional<uid_t> user = caller.credentials.uid;
    // The id is the caller's text: escaped and cut in the log and in the answer, its lines limited.
    const QString shown = Caller::shownText(application);
    const bool autostartRemoved = m_manager->cleanupUninstalledApplication(application);
    if (!autostartRemoved)
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), user,
                                QStringLiteral("Failed to remove application %1 from autostart").arg(shown));
    // Runs even when the autostart cleanup failed, so one failure doesn't keep the other settings
    // in place; either failure turns the answer into an error.
    const bool tasksRemoved = m_taskCleanup(application);
    if (!tasksRemoved)
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), user,
                                QStringLiteral("Failed to remove application %1 from task manager").arg(shown));
    if (!autostartRemoved || !tasksRemoved)
        return call.createErrorReply(QDBusError::Failed, QStringLiteral("Failed to remove application %1").arg(shown));
    return call.createReply();
}

} // namespace PkmHooks
