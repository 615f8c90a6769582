/*
 * Finds out who the device's current user is and which bus connection is that user's runtime
 * manager, without blocking. A round, started by choose(), asks the user manager for the uid, the
 * bus for the queue of UserService owners and the caller library for each owner's uid; it ends in
 * chosen(), which stores the result, announces a new owner and runs the waiting callbacks. Bus
 * signals start new rounds, and m_round lets late answers of an older one be dropped. While a
 * round runs, owner() keeps its previous value.
 */
#include "DBus/SessionUser.h"

#include "DBus/SessionProxy.h"
#include "DBus/SystemCallers.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDebug>
#include <QHash>
#include <caller/QtBusCallers.h>
#include <memory>
#include <vector>

namespace DBus {
namespace {

const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString UserManager = QStringLiteral("org.kestraneos.usermanager");

QDBusMessage currentUserCall()
{
    return QDBusMessage::createMethodCall(UserManager, QStringLiteral("/"), UserManager, QStringLiteral("currentUser"));
}

} // namespace

SessionUser &SessionUser::of(const QDBusConnection &bus)
{
    static QHash<QString, SessionUser *> sessions;
    SessionUser *&found = sessions[bus.name()];
    if (!found)
        found = new SessionUser(bus);
    return *found;
}

SessionUser::SessionUser(const QDBusConnection &bus)
    : QObject(QCoreApplication::instance())
    , m_bus(bus)
{
    // The watches come before the first question, so that no change goes unseen.
    for (const QString &name : {UserService, UserManager})
        m_bus.connect(BusService, BusPath, BusService, QStringLiteral("NameOwnerChanged"), {name},
                      QStringLiteral("sss"), this, SLOT(nameOwnerChanged(QString, QString, QString)));
    m_bus.connect(UserManager, QStringLiteral("/"), UserManager, QStringLiteral("currentUserChanged"), this,
                  SLOT(currentUserChanged(uint)));
    choose();
}

void SessionUser::whenKnown(QObject *context, std::function<void(const SessionUser &)> done)
{
    if (m_known && m_uid) {
        done(*this);
        return;
    }
    // Without the user manager's answer the choice is made again, on behalf of this call.
    if (m_known)
        choose();
    // Runs when a round ends, even if the user manager fails again, so the callback has to cope
    // with an empty uid() and owner().
    m_waiting.append({context, std::move(done)});
}

void SessionUser::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    // For a unique name, an empty new owner means that the connection has left the bus.
    if (name == UserService || name == UserManager || (name == m_owner && newOwner.isEmpty()))
        choose();
}

void SessionUser::currentUserChanged(uint uid)
{
    if (!m_uid || *m_uid != uid)
        choose();
}

void SessionUser::choose()
{
    // Example: round 1 is waiting when a name changes owner and round 2 starts; the answer to
    // round 1 finds m_round at 2 and is ignored, and callbacks queued in whenKnown() wait for
    // round 2.
    const int round = ++m_round;
    m_known = false;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(currentUserCall()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, round](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (round != m_round)
            return;
        const QDBusMessage reply = finished->reply();
        // Exactly one unsigned integer is accepted. Any other answer ends the round without a user
        // or owner, so waiting callbacks still run.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
            reply.arguments().constFirst().userType() != QMetaType::UInt) {
            qWarning() << "Couldn't get the current user:" << reply.errorName() << reply.errorMessage();
            chosen(round, std::nullopt, QString());
            return;
        }
        // Stored before the queue is asked for: ownersArrived() of the same round dereferences it
        // without a check.
        m_uid = reply.arguments().constFirst().toUInt();
        QDBusMessage queue =
            QDBusMessage::createMethodCall(BusService, BusPath, BusService, QStringLiteral("ListQueuedOwners"));
        queue << UserService;
        auto *owners = new QDBusPendingCallWatcher(m_bus.asyncCall(queue), this);
        connect(owners, &QDBusPendingCallWatcher::finished, this, [this, round](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            ownersArrived(round, finished->reply());
        });
    });
}

// Whoever holds the name, the current user's runtime manager is the first of the user's processes
// among its owners. The unique name, not the well-known one, is what a call goes to: it cannot
// reach whoever takes the name after the choice.
void SessionUser::ownersArrived(int round, const QDBusMessage &reply)
{
    if (round != m_round)
        return;
    const uint uid = *m_uid;
    // An error reply is handled like an empty queue: the user is known but has no runtime manager.
    const QStringList owners = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                   ? reply.arguments().constFirst().toStringList()
                                   : QStringList();
    if (owners.isEmpty()) {
        chosen(round, uid, QString());
        return;
    }
    // The owners are asked all at once; the first in the queue's order that runs as the user wins.
    struct Answers {
        std::vector<std::optional<uint>> uids;
        int missing = 0;
    };
    auto answers = std::make_shared<Answers>();
    answers->uids.resize(std::size_t(owners.size()));
    // Set to the full count before the first question, so that a callback running inside
    // identify() cannot end the round early.
    answers->missing = owners.size();
    for (int i = 0; i < owners.size(); ++i) {
        SystemCallers::of(m_bus).identify(
            owners[i], this, [this, round, uid, owners, answers, i](const Caller::Identity &owner) {
                // An owner whose uid could not be found leaves its entry empty, which compares
                // unequal to every uid.
                if (owner.credentials.uid != Caller::InvalidUid)
                    answers->uids[std::size_t(i)] = owner.credentials.uid;
                if (--answers->missing > 0 || round != m_round)
                    return;
                // The last answer triggers the decision, whatever order they come in. If the queue
                // is :1.5 with uid 0 and :1.9 with uid 1000, user 1000 gets :1.9; were both 1000,
                // :1.5 would win as the earlier.
                for (int j = 0; j < owners.size(); ++j) {
                    if (answers->uids[std::size_t(j)] == uid) {
                        chosen(round, uid, owners[j]);
                        return;
                    }
                }
                qWarning() << "Not forwarding to" << UserService << "owned by" << owners.size()
                           << "connections of which none runs as the current user" << uid;
                chosen(round, uid, QString());
            });
    }
}

void SessionUser::chosen(int round, std::optional<uint> uid, const QString &owner)
{
    if (round != m_round)
        return;
    m_uid = uid;
    const bool changed = owner != m_owner;
    // The owner and m_known are set before anyone is told, so a slot or callback that asks again
    // gets the finished choice. ownerChanged goes out before the callbacks, which lets proxies
    // subscribe to the new owner before queued calls are forwarded to it.
    watchOwner(owner);
    m_known = true;
    if (changed)
        emit ownerChanged(m_owner);
    // Emptied first: a callback may call whenKnown() again, and appending to the list being walked
    // would upset the loop.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &[context, done] : waiting) {
        if (context)
            done(*this);
    }
}

// A queued owner that leaves changes no owner of the name: its own name's leave tells.
void SessionUser::watchOwner(const QString &owner)
{
    if (owner == m_owner)
        return;
    if (!m_owner.isEmpty())
        m_bus.disconnect(BusService, BusPath, BusService, QStringLiteral("NameOwnerChanged"), {m_owner},
                         QStringLiteral("sss"), this, SLOT(nameOwnerChanged(QString, QString, QString)));
    m_owner = owner;
    if (!m_owner.isEmpty())
        m_bus.connect(BusService, BusPath, BusService, QStringLiteral("NameOwnerChanged"), {m_owner},
                      QStringLiteral("sss"), this, SLOT(nameOwnerChanged(QString, QString, QString)));
}

QDBusMessage SessionUser::missingOwnerError(const QDBusMessage &call)
{
    return call.createErrorReply(QDBusError::ServiceUnknown,
                                 QStringLiteral("The name %1 was not provided by any .service files").arg(UserService));
}

} // namespace DBus
