/*
 * Keeps the set of owned session-bus names, filled from a ListNames reply and updated by the
 * daemon's owner changes. A request that the set can already answer runs its callback at once;
 * others wait in a table per name until that name appears or vanishes.
 */
#include "Core/DBusNameWatcher.h"

#include "Core/Timeout.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVector>

namespace Core {

class DBusNameWatcherPrivate : public QObject {
public:
    struct Waiter {
        QPointer<QObject> guard;
        // Tells "no guard given" from "guard destroyed", since the QPointer is null in both cases.
        bool guarded;
        std::function<void()> callback;
    };
    using Waiters = QHash<QString, QVector<Waiter>>;

    DBusNameWatcherPrivate();
    void nameAppeared(const QString &name);
    void nameVanished(const QString &name);
    static void run(Waiters &table, const QString &name);
    static void add(Waiters &table, const QString &name, QObject *guard, const std::function<void()> &callback);

    QDBusConnection bus = QDBusConnection::sessionBus();
    QSet<QString> owned;
    Waiters appearWaiters;
    Waiters vanishWaiters;
};

DBusNameWatcherPrivate::DBusNameWatcherPrivate()
{
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return;
    connect(daemon, &QDBusConnectionInterface::serviceOwnerChanged, this,
            [this](const QString &name, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty())
                    nameVanished(name);
                else
                    nameAppeared(name);
            });
    // Asked for after connecting to the signal, so a name that gets its owner in between is not
    // missed.
    auto *watcher = new QDBusPendingCallWatcher(daemon->asyncCall(QStringLiteral("ListNames")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        // An error reply yields an empty list, so no name is added.
        for (const QString &name : reply.value())
            nameAppeared(name);
    });
}

void DBusNameWatcherPrivate::nameAppeared(const QString &name)
{
    // Recorded before the waiters run, so hasOwner() is already true inside their callbacks.
    owned.insert(name);
    run(appearWaiters, name);
}

void DBusNameWatcherPrivate::nameVanished(const QString &name)
{
    if (!owned.isEmpty())
        owned.remove(name);
    run(vanishWaiters, name);
}

void DBusNameWatcherPrivate::run(Waiters &table, const QString &name)
{
    // Taking the list out of the table first makes each waiter run at most once, and lets a
    // callback register for the same name again without changing the list being walked.
    const QVector<Waiter> waiters = table.take(name);
    for (const Waiter &waiter : waiters) {
        if (!waiter.guarded || waiter.guard)
            waiter.callback();
    }
}

void DBusNameWatcherPrivate::add(Waiters &table, const QString &name, QObject *guard,
                                 const std::function<void()> &callback)
{
    table[name].append({guard, guard != nullptr, callback});
}

DBusNameWatcher *DBusNameWatcher::instance()
{
    static DBusNameWatcher *watcher = new DBusNameWatcher;
    return watcher;
}

DBusNameWatcher::DBusNameWatcher()
    : d(std::make_unique<DBusNameWatcherPrivate>())
{
}

DBusNameWatcher::~DBusNameWatcher() = default;

void DBusNameWatcher::whenNameAppears(const QString &name, Timeout *guard, const std::function<void()> &callback)
{
    // The callback runs before this method returns, so callers must have their state ready
    // beforehand.
    if (d->owned.contains(name)) {
        callback();
        return;
    }
    DBusNameWatcherPrivate::add(d->appearWaiters, name, guard, callback);
}

void DBusNameWatcher::whenNameVanishes(const QString &name, QObject *guard, const std::function<void()> &callback)
{
    // While the set is empty, absence from it proves nothing about a name, so the callback is
    // queued instead of run.
    if (!d->owned.isEmpty() && !d->owned.contains(name)) {
        callback();
        return;
    }
    DBusNameWatcherPrivate::add(d->vanishWaiters, name, guard, callback);
}

bool DBusNameWatcher::hasOwner(const QString &name) const
{
    return d->owned.contains(name);
}

} // namespace Core
