/*
 * Turns the identity of a D-Bus caller into the record the daemon works with. of() sets the uid
 * and program together as its last step, so a caller refused on the way fails isIdentified() and
 * carries a reason instead. isPrivileged() skips that record and judges the identity by its
 * account name.
 */
#include "service/CallerProcess.h"

#include <caller/ApplicationProgram.h>
#include <caller/QtCallerLog.h>

#include <QLoggingCategory>
#include <pwd.h>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcProcess, "push.system.process")

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // An unknown uid is no error for getpwuid_r: it returns 0 and leaves the result null, so both
    // are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

CallerProcess CallerProcess::of(const Caller::Identity &identity, const QString &service)
{
    CallerProcess caller;
    // Filled in before any check, so that described() can name the process and connection of a
    // refused caller as well.
    caller.pid = identity.credentials.pid;
    caller.service = service;
    if (!identity.facts) {
        caller.refusal = QString::fromStdString(identity.reason);
        return caller;
    }
    // A script application runs as its interpreter; the daemon takes a process of the user for that
    // user, so the script it names is its program.
    const QString program = QString::fromStdString(Caller::applicationProgram(identity));
    if (program.isEmpty()) {
        if (identity.facts->executable.starts_with(Caller::BoosterPrefix))
            Caller::logAboutCaller(lcProcess(), QtWarningMsg, identity.credentials.uid, "Failed to parse cgroup file for %1",
                                   {QString::number(identity.facts->pid)});
        caller.refusal = QStringLiteral("no program known");
        return caller;
    }
    caller.uid = identity.credentials.uid;
    caller.executable = program;
    return caller;
}

CallerProcess::CallerProcess(qint32 pid, quint32 uid, const QString &service, const QString &executable)
    : pid(pid)
    , uid(uid)
    , service(service)
    , executable(executable)
{
}

bool CallerProcess::isIdentified() const
{
    return uid != InvalidUid && !executable.isEmpty();
}

QString CallerProcess::executableName() const
{
    // "/usr/bin/mail" gives "mail"; an empty path or one of slashes only gives an empty name.
    const auto parts = executable.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QString CallerProcess::described() const
{
    return QStringLiteral("%1 (user %2, process %3, running %4)")
        .arg(service, uid == InvalidUid ? QStringLiteral("unknown") : QString::number(uid), QString::number(pid),
             executable.isEmpty() ? QStringLiteral("unknown") : executable);
}

bool CallerProcess::isPrivileged(const Caller::Identity &identity)
{
    if (!identity.facts)
        return false;
    // The seam vouches that the process runs as the uid the bus reported for the connection.
    const QString name = userName(identity.credentials.uid);
    // A uid without an account has an empty name, which matches neither.
    return name == QLatin1String("root") || name == QLatin1String("kestrane-mdm");
}
