#include "CallerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusReply>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

QString userName(uid_t uid)
{
    const struct passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString groupName(gid_t gid)
{
    const struct group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

} // namespace

CallerProcess CallerProcess::of(const QDBusContext &call)
{
    CallerProcess caller;
    QDBusConnectionInterface *bus = call.connection().interface();
    const QString sender = call.message().service();
    const QDBusReply<uint> pidReply = bus->servicePid(sender);
    caller.pid = pidReply.isValid() ? pidReply.value() : 0;
    struct stat entry {};
    const QByteArray path = QStringLiteral("/proc/%1").arg(caller.pid).toLocal8Bit();
    if (caller.pid == 0 || ::stat(path.constData(), &entry) != 0)
        return caller;
    const QDBusReply<uint> uidReply = bus->serviceUid(sender);
    if (!uidReply.isValid() || uidReply.value() != entry.st_uid)
        return caller;
    caller.user = userName(entry.st_uid);
    caller.group = groupName(entry.st_gid);
    return caller;
}
