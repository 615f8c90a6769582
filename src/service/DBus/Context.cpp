#include "DBus/Context.h"

#include "Core/Error.h"
#include "Core/RootFs.h"
#include "Core/RuntimeTracker.h"
#include "DBus/Error.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDebug>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DBus {
namespace {

/// The owner and group of a process's folder under /proc are its effective user and group.
bool hasPrivilegedOwner(uint pid)
{
    const QByteArray path = QStringLiteral("%1/proc/%2").arg(Core::rootFsPrefix()).arg(pid).toLocal8Bit();
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return false;
    if (const struct group *group = ::getgrgid(info.st_gid); group && qstrcmp(group->gr_name, "privileged") == 0)
        return true;
    const struct passwd *owner = ::getpwuid(info.st_uid);
    return owner && qstrcmp(owner->pw_name, "root") == 0;
}

} // namespace

Context::Context(QObject *parent)
    : QObject(parent)
{
}

Context::~Context() = default;

Core::ClientInfo Context::clientInfo() const
{
    if (!calledFromDBus())
        return {};
    QDBusConnectionInterface *bus = connection().interface();
    const QString sender = message().service();
    const QDBusReply<uint> pid = bus ? bus->servicePid(sender) : QDBusReply<uint>();
    if (!pid.isValid()) {
        qWarning() << "Could not identify the caller" << sender;
        return {false, QString()};
    }
    const bool privilegedOwner = hasPrivilegedOwner(pid.value());
    const auto [error, processId] = Core::RuntimeTracker::instance()->processIdForPid(pid.value());
    if (!error.isError())
        return {privilegedOwner, processId};
    // Anything on the session bus runs as the user; on the system bus an unknown peer may be anyone,
    // so only root and this user are trusted there.
    if (connection().name() != QDBusConnection::systemBus().name())
        return {true, QString()};
    const QDBusReply<uint> uid = bus->serviceUid(sender);
    return {uid.isValid() && (uid.value() == 0 || uid.value() == ::getuid()), QString()};
}

void Context::sendError(const Core::Error &error) const
{
    sendErrorReply(errorName(error.code()), error.message());
}

void Context::sendDelayedError(const QDBusConnection &connection, const QDBusMessage &message, const Core::Error &error)
{
    connection.send(message.createErrorReply(errorName(error.code()), error.message()));
}

} // namespace DBus
