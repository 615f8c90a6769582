/*
 * Finds out which process made a D-Bus call by asking the caller seam about the sender's bus name,
 * then turns the effective ids into names.
 */
#include "CallerProcess.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <caller/QtBusCallers.h>
#include <grp.h>
#include <pwd.h>

namespace {

// The entry lies in static storage that the next lookup may overwrite, so the name is copied at
// once; an unknown id gives an empty string.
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
    // Asked once per connection and kept: the handlers that ask answer before they return.
    const Caller::Identity identity = Caller::QtBusCallers::of(call.connection()).identifyNow(call.message().service());
    caller.pid = identity.credentials.pid > 0 ? uint(identity.credentials.pid) : 0;
    if (identity.credentials.uid != Caller::InvalidUid)
        caller.uid = identity.credentials.uid;
    // Without facts the pid and uid already set are still returned.
    if (!identity.facts)
        return caller;
    caller.user = userName(identity.facts->uids.effective);
    caller.group = groupName(identity.facts->gids.effective);
    return caller;
}
