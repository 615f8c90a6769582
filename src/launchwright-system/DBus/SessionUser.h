#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace DBus {

/// The device's current user and that user's runtime manager on the system bus. Any account the bus
/// lets own "ru.zyl.Launchwright.User" may hold it while the session's runtime manager waits in the
/// name's queue, so the runtime manager is the first owner, primary or queued, that runs as the user
/// manager's current user. The choice is kept, and made again only when the name's owner changes,
/// when the chosen owner leaves the bus, and when the current user changes; every question it asks
/// is asked without waiting.
class SessionUser : public QObject {
    Q_OBJECT
public:
    /// The one of that connection, kept for the life of the program.
    static SessionUser &of(const QDBusConnection &bus);

    /// The user manager's current user, when it answered.
    std::optional<uint> uid() const { return m_uid; }
    /// The unique name of the current user's runtime manager, or empty.
    QString owner() const { return m_owner; }
    /// Whether the choice is made (and not being made again).
    bool isKnown() const { return m_known; }

    /// Runs `done` once the choice is made: at once when it is; nothing runs when `context` goes first.
    void whenKnown(QObject *context, std::function<void(const SessionUser &)> done);

    /// What a call to the runtime manager gets when the current user has none: the bus's own answer
    /// to a call for a name without owner.
    static QDBusMessage missingOwnerError(const QDBusMessage &call);

signals:
    /// The chosen owner is another one now (empty when there is none).
    void ownerChanged(const QString &owner);

private slots:
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void currentUserChanged(uint uid);

private:
    explicit SessionUser(const QDBusConnection &bus);

    void choose();
    void ownersArrived(int round, const QDBusMessage &reply);
    void chosen(int round, std::optional<uint> uid, const QString &owner);
    void watchOwner(const QString &owner);

    QDBusConnection m_bus;
    std::optional<uint> m_uid;
    QString m_owner;
    bool m_known = false;
    /// The choice being made; the answers of an older one are dropped.
    int m_round = 0;
    QList<QPair<QPointer<QObject>, std::function<void(const SessionUser &)>>> m_waiting;
};

} // namespace DBus
