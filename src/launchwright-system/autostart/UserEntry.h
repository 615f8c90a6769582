#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace Autostart {

/// One user of the platform's user manager: (name, a second text, user id).
struct UserEntry {
    QString name;
    QString details;
    uint uid = 0;
};

void registerUserEntryType();

} // namespace Autostart

QDBusArgument &operator<<(QDBusArgument &argument, const Autostart::UserEntry &entry);
const QDBusArgument &operator>>(const QDBusArgument &argument, Autostart::UserEntry &entry);

Q_DECLARE_METATYPE(Autostart::UserEntry)
