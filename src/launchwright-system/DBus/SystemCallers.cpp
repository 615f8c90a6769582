/*
 * Decides whether the process behind a D-Bus call may use the service. authorize() has the caller
 * identified through of() and passes the result to isAuthorized(), which can also be used directly
 * on an identity already at hand.
 */
#include "DBus/SystemCallers.h"

#include <Core/RootFs.h>
#include <caller/QtBusCallers.h>
#include <grp.h>
#include <kestrane_access_control.h>

namespace DBus {

Caller::QtBusCallers &SystemCallers::of(const QDBusConnection &connection)
{
    Caller::BusOptions options;
    options.read.procRoot = (Core::rootFsPrefix() + QStringLiteral("/proc")).toStdString();
    return Caller::QtBusCallers::of(connection, options);
}

bool SystemCallers::isAuthorized(const Caller::Identity &caller, const QStringList &groups, std::optional<uint> alsoUid)
{
    // Facts the seam refused (a process that is gone, or another one under the reported id) admit
    // nobody.
    if (!caller.facts)
        return false;
    const uid_t uid = caller.facts->uids.effective;
    if (uid == 0 || (alsoUid && uid == *alsoUid))
        return true;
    // getgrgid() returns null for an id without a group entry and otherwise points to shared
    // storage, so the name is copied at once.
    const struct group *effective = ::getgrgid(caller.facts->gids.effective);
    const QString effectiveName = effective ? QString::fromLocal8Bit(effective->gr_name) : QString();
    for (const QString &group : groups) {
        if (group == effectiveName || kestrane_access_control_hasgroup(uid, group.toUtf8().constData()))
            return true;
    }
    return false;
}

void SystemCallers::authorize(const QDBusMessage &call, const QDBusConnection &connection, QObject *context,
                              const QStringList &groups, std::optional<uint> alsoUid, std::function<void(bool)> done)
{
    // The groups are captured by value because the answer may come after the arguments are gone.
    of(connection).identify(call, context, [groups, alsoUid, done = std::move(done)](const Caller::Identity &caller) {
        done(isAuthorized(caller, groups, alsoUid));
    });
}

} // namespace DBus
