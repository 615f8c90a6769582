#include "DBus/Context.h"

#include "Core/Error.h"
#include "Core/RootFs.h"
#include "Core/RuntimeTracker.h"
#include "DBus/Error.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QLoggingCategory>
#include <caller/QtBusCallers.h>
#include <caller/QtCallerLog.h>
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

std::optional<uid_t> userOf(const Caller::Identity &caller)
{
    if (caller.credentials.uid == Caller::InvalidUid)
        return std::nullopt;
    return caller.credentials.uid;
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
    const std::optional<uid_t> user = userOf(caller);
    // A process that is gone is no application the manager runs; any other refusal means its id
    // names another process now, which lends nothing.
    if (!caller.facts && caller.refusal != Caller::Refusal::NoSuchProcess) {
        Caller::warnAboutCaller(
            *QLoggingCategory::defaultCategory(), user,
            QStringLiteral("Could not identify the caller %1: %2")
                .arg(Caller::shownText(sender), Caller::shownText(QString::fromStdString(caller.reason))));
        return {false, QString(), user};
    }
    const bool privilegedOwner = caller.facts && hasPrivilegedOwner(*caller.facts);
    const auto [error, processId] = Core::RuntimeTracker::instance()->processIdForPid(uint(caller.credentials.pid));
    if (!error.isError())
        return {privilegedOwner, processId, user};
    // Anything on the session bus runs as the user; on the system bus an unknown peer may be anyone,
    // so only root and this user are trusted there.
    if (connection().name() != QDBusConnection::systemBus().name())
        return {true, QString(), user};
    return {caller.credentials.uid == 0 || caller.credentials.uid == ::getuid(), QString(), user};
}

void Context::logAboutCaller(const Core::ClientInfo &client, QtMsgType type, Common::OwnText format,
                             std::initializer_list<QString> callerTexts)
{
    Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), type, client.user, format, callerTexts);
}

QString Context::callerName(const Core::ClientInfo &client)
{
    if (!client.user)
        return QStringLiteral("an unknown user");
    const QString user = QStringLiteral("uid %1").arg(*client.user);
    return client.processId.isEmpty() ? user : user + QStringLiteral(", ") + client.processId;
}

void Context::warnAboutCaller(const QString &line) const
{
    const std::optional<uid_t> user =
        calledFromDBus() ? userOf(callersOf(connection()).identifyNow(message().service())) : std::nullopt;
    Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), user, line);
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
