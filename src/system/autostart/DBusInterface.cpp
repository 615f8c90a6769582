/*
 * Reads and changes the autostart setting of applications over D-Bus, leaving storage to Manager,
 * and holds the caller check that other D-Bus classes share. That check finds the sender's process
 * through the bus, reads its owner from /proc and compares user and groups.
 */
#include "autostart/DBusInterface.h"

#include "autostart/Manager.h"

#include <Core/RootFs.h>
#include <kestrane_access_control.h>

#include <QDBusConnectionInterface>
#include <grp.h>
#include <sys/stat.h>

namespace Autostart {

DBusInterface::DBusInterface(QObject *parent)
    : QObject(parent)
    , m_manager(Manager::instance())
{
}

void DBusInterface::restartIdleCountdown()
{
    // The flag ends where it began; the two signals are what matters, as they show listeners a
    // busy moment and a new idle one.
    m_idle = false;
    emit isIdleChanged();
    m_idle = true;
    emit isIdleChanged();
}

bool DBusInterface::isCallerAuthorized(const QDBusConnection &connection, const QString &sender,
                                       const QStringList &groups, std::optional<uint> alsoUid)
{
    const QDBusReply<uint> pid = connection.interface()->servicePid(sender);
    if (!pid.isValid())
        return false;
    // The owner of the /proc entry gives the process's user and group in one call.
    const QByteArray entry = (Core::rootFsPrefix() + QStringLiteral("/proc/%1").arg(pid.value())).toLocal8Bit();
    struct stat status {};
    if (::stat(entry.constData(), &status) != 0)
        return false;
    // A process id can be reused once the caller has gone: the entry must still be the caller's.
    const QDBusReply<uint> busUid = connection.interface()->serviceUid(sender);
    if (!busUid.isValid() || busUid.value() != status.st_uid)
        return false;
    if (status.st_uid == 0 || (alsoUid && status.st_uid == *alsoUid))
        return true;
    // getgrgid returns storage that a later lookup may overwrite, so the name is copied at once.
    // It returns null for a group without an entry, and then only the membership check can admit
    // the caller.
    const struct group *owningGroup = ::getgrgid(status.st_gid);
    const QString owningGroupName = owningGroup ? QString::fromLocal8Bit(owningGroup->gr_name) : QString();
    for (const QString &group : groups) {
        if (group == owningGroupName || kestrane_access_control_hasgroup(status.st_uid, group.toUtf8().constData()))
            return true;
    }
    return false;
}

void DBusInterface::SetEnabled(int uid, const QString &application, bool value)
{
    restartIdleCountdown();
    if (!isCallerAuthorized(connection(), message().service(), {QStringLiteral("privileged")})) {
        sendErrorReply(QDBusError::AccessDenied, QString());
        return;
    }
    // -1 means all users here, so -2 is the first value refused. GetEnabled refuses -1 as well,
    // since it answers for one user.
    if (uid < -1) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("UID cannot be less than -1"));
        return;
    }
    if (!m_manager->setEnabled(uid, application, value)) {
        const QString who = uid == -1 ? QStringLiteral("all users") : QStringLiteral("user with UID %1").arg(uid);
        sendErrorReply(QDBusError::InternalError, QStringLiteral("Failed to set autostart value for ") + who);
    }
}

QStringList DBusInterface::GetEnabled(int uid)
{
    restartIdleCountdown();
    if (uid == -1) {
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("GetEnabled() method does not support UID -1 (all users)"));
        return {};
    }
    if (uid < -1) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("UID cannot be less than 0"));
        return {};
    }
    return m_manager->enabledApplications(uid);
}

} // namespace Autostart
