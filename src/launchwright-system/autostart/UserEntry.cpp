/*
 * Lets Qt's D-Bus layer carry user entries, alone or in lists, as one structure of two strings and
 * an unsigned id.
 */
#include "autostart/UserEntry.h"

#include <QDBusMetaType>

namespace Autostart {

void registerUserEntryType()
{
    qRegisterMetaType<UserEntry>("KestraneUserManagerEntry");
    qDBusRegisterMetaType<UserEntry>();
    qDBusRegisterMetaType<QList<UserEntry>>();
}

} // namespace Autostart

QDBusArgument &operator<<(QDBusArgument &argument, const Autostart::UserEntry &entry)
{
    argument.beginStructure();
    // The order and types here make up the wire signature (ssu), so the reading operator below has
    // to take the fields in the same order.
    argument << entry.name << entry.details << entry.uid;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Autostart::UserEntry &entry)
{
    argument.beginStructure();
    argument >> entry.name >> entry.details >> entry.uid;
    argument.endStructure();
    return argument;
}
