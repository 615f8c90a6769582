#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <caller/Identity.h>
#include <functional>
#include <optional>

class QObject;

namespace Caller {
class QtBusCallers;
}

namespace DBus {

/// Who calls the system service: the caller seam on its bus connection (the scratch root's process
/// file system in tests), and the rule of root, a few groups and one more user.
class SystemCallers {
public:
    /// The callers of that connection, kept for the life of the program.
    static Caller::QtBusCallers &of(const QDBusConnection &connection);

    /// Whether the caller's process runs as root, as `alsoUid`, or in one of the groups (its
    /// effective group, or a membership the platform's access control knows of).
    static bool isAuthorized(const Caller::Identity &caller, const QStringList &groups,
                             std::optional<uint> alsoUid = std::nullopt);

    /// Hands `done` whether the sender of the call is authorized so, once its identity is known;
    /// nothing runs when `context` goes first.
    static void authorize(const QDBusMessage &call, const QDBusConnection &connection, QObject *context,
                          const QStringList &groups, std::optional<uint> alsoUid, std::function<void(bool)> done);
};

} // namespace DBus
