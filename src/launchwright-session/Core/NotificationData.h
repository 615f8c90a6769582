#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusArgument;

namespace Core {

/// A notification id of the notification server.
using Id = quint32;

/// One notification as the notification server lists it; on the bus (susssasa{sv}i).
struct NotificationData {
    QString appName;
    Id id = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    qint32 expireTimeout = 0;
};

QDBusArgument &operator<<(QDBusArgument &argument, const NotificationData &notification);
const QDBusArgument &operator>>(const QDBusArgument &argument, NotificationData &notification);

/// Registers "Id", NotificationData and lists of it with the meta-type and D-Bus type systems; later
/// calls do nothing.
void registerNotificationTypes();

} // namespace Core

Q_DECLARE_METATYPE(Core::NotificationData)
