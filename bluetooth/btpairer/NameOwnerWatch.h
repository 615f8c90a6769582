#pragma once

#include <QObject>
#include <QString>

class QDBusMessage;

/// Who owns a well-known name on the session bus, as the bus last announced it (NameOwnerChanged,
/// and one GetNameOwner when the watch starts), so that a call is judged by its sender without a
/// question to the bus. A handler that asked the bus per call held the program's thread while the
/// calls behind it piled up unread, and once libdbus had stopped reading at its cap it never resumed.
class NameOwnerWatch : public QObject {
    Q_OBJECT

public:
    explicit NameOwnerWatch(const QString &name, QObject *parent = nullptr);

    /// Whether the sender of the message owns the name now. Until the bus has answered the first
    /// question nobody does: a call of the owner that was sent before the watch began is refused.
    bool ownedBySenderOf(const QDBusMessage &message) const;

private:
    QString m_owner;
    bool m_announced = false;
};
