#include "DBus/SessionUser.h"

#include "DBus/SessionProxy.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDebug>

namespace DBus {
namespace {

QDBusMessage currentUserCall()
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("/"),
                                          QStringLiteral("org.kestraneos.usermanager"), QStringLiteral("currentUser"));
}

} // namespace

SessionUser SessionUser::withOwner(const QDBusConnection &bus, const QDBusMessage &currentUserReply)
{
    SessionUser session;
    if (currentUserReply.type() != QDBusMessage::ReplyMessage || currentUserReply.arguments().size() != 1 ||
        currentUserReply.arguments().constFirst().userType() != QMetaType::UInt) {
        qWarning() << "Couldn't get the current user:" << currentUserReply.errorName()
                   << currentUserReply.errorMessage();
        return session;
    }
    session.uid = currentUserReply.arguments().constFirst().toUInt();
    // Whoever holds the name, the current user's runtime manager is the first of the user's processes
    // among its owners: it waits in the name's queue while another user's process holds it. The
    // unique name, not the well-known one, is what a call goes to: it cannot reach whoever takes the
    // name after this check.
    QDBusMessage queue =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListQueuedOwners"));
    queue << UserService;
    const QDBusReply<QStringList> owners = QDBusConnection(bus).call(queue);
    if (!owners.isValid())
        return session;
    for (const QString &owner : owners.value()) {
        const QDBusReply<uint> ownerUid = bus.interface()->serviceUid(owner);
        if (ownerUid.isValid() && ownerUid.value() == *session.uid) {
            session.owner = owner;
            return session;
        }
    }
    qWarning() << "Not forwarding to" << UserService << "owned by" << owners.value()
               << "of which none runs as the current user" << *session.uid;
    return session;
}

void SessionUser::find(const QDBusConnection &bus, QObject *context, Found found)
{
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(currentUserCall()), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [bus, found = std::move(found)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         found(withOwner(bus, finished->reply()));
                     });
}

SessionUser SessionUser::findNow(const QDBusConnection &bus)
{
    return withOwner(bus, QDBusConnection(bus).call(currentUserCall()));
}

QDBusMessage SessionUser::missingOwnerError(const QDBusMessage &call)
{
    return call.createErrorReply(QDBusError::ServiceUnknown,
                                 QStringLiteral("The name %1 was not provided by any .service files").arg(UserService));
}

} // namespace DBus
