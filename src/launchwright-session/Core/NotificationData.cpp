/*
 * Carries notifications over D-Bus: one operator writes the structure, the other reads it back,
 * and registration makes both known to Qt's type systems. Registration has to come before a
 * NotificationData or a list of them is sent or received.
 */
#include "NotificationData.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QVector>

namespace Core {

QDBusArgument &operator<<(QDBusArgument &argument, const NotificationData &notification)
{
    argument.beginStructure();
    argument << notification.appName << notification.id << notification.appIcon << notification.summary
             << notification.body << notification.actions << notification.hints << notification.expireTimeout;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NotificationData &notification)
{
    // Fields are read in the order the writer puts them; a change to one operator needs the same
    // change in the other and in the D-Bus signature.
    argument.beginStructure();
    argument >> notification.appName >> notification.id >> notification.appIcon >> notification.summary >>
        notification.body >> notification.actions >> notification.hints >> notification.expireTimeout;
    argument.endStructure();
    return argument;
}

void registerNotificationTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<Id>("Id");
        qDBusRegisterMetaType<NotificationData>();
        qDBusRegisterMetaType<QVector<NotificationData>>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace Core
