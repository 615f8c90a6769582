#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace DBus {

/// The device's current user and that user's runtime manager on the system bus. Any account the bus
/// lets own "ru.zyl.Launchwright.User" may hold it while the session's runtime manager waits in the
/// name's queue, so the runtime manager is the first owner, primary or queued, that runs as the user
/// manager's current user.
class SessionUser {
public:
    std::optional<uint> uid; ///< the user manager's current user, when it answered
    QString owner;           ///< the unique name of the current user's runtime manager, or empty

    using Found = std::function<void(const SessionUser &)>;

    /// Asks the user manager without waiting for it, then the bus; `found` runs on the event loop
    /// unless `context` is destroyed first.
    static void find(const QDBusConnection &bus, QObject *context, Found found);
    /// The same, waiting for the answers.
    static SessionUser findNow(const QDBusConnection &bus);

    /// What a call to the runtime manager gets when the current user has none: the bus's own answer
    /// to a call for a name without owner.
    static QDBusMessage missingOwnerError(const QDBusMessage &call);

private:
    static SessionUser withOwner(const QDBusConnection &bus, const QDBusMessage &currentUserReply);
};

} // namespace DBus
