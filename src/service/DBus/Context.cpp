#include "DBus/Context.h"

#include "Core/Error.h"
#include "Core/RootFs.h"
#include "Core/RuntimeTracker.h"
#include "DBus/Error.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <caller/QtBusCallers.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace DBus {
namespace {

/// The callers of one connection: the scratch root's process file system in tests.
Caller::QtBusCallers &callersOf(const QDBusConnection &connection)
{
    Caller::BusOptions options;
    options.read.procRoot = (Core::rootFsPrefix() + QStringLiteral("/proc")).toStdString();
    return Caller::QtBusCallers::of(connection, options);
}

/// A process is privileged when its effective user is root or its effective group is "privileged".
bool hasPrivilegedOwner(const Caller::ProcessFacts &facts)
{
    if (const struct group *group = ::getgrgid(facts.gids.effective);
        group && qstrcmp(group->gr_name, "privileged") == 0)
        return true;
    const struct passwd *owner = ::getpwuid(facts.uids.effective);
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
    const QString sender = message().service();
    // Asked once per connection and kept; the handlers answer before they return.
    const Caller::Identity caller = callersOf(connection()).identifyNow(sender);
    // A process that is gone is no application the manager runs; any other refusal means its id
    // names another process now, which lends nothing.
    if (!caller.facts && caller.refusal != Caller::Refusal::NoSuchProcess) {
        qWarning().noquote() << "Could not identify the caller" << sender << ":"
                             << QString::fromStdString(caller.reason);
        return {false, QString()};
    }
    const bool privilegedOwner = caller.facts && hasPrivilegedOwner(*caller.facts);
    const auto [error, processId] = Core::RuntimeTracker::instance()->processIdForPid(uint(caller.credentials.pid));
    if (!error.isError())
        return {privilegedOwner, processId};
    // Anything on the session bus runs as the user; on the system bus an unknown peer may be anyone,
    // so only root and this user are trusted there.
    if (connection().name() != QDBusConnection::systemBus().name())
        return {true, QString()};
    return {caller.credentials.uid == 0 || caller.credentials.uid == ::getuid(), QString()};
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
