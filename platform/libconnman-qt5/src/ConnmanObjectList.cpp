/*
 * Teaches QtDBus to carry the connection manager's object lists: the two operators write and read
 * one path-and-properties structure, and registering the types lets replies be turned into them.
 */
#include "ConnmanObjectList.h"

#include <QDBusMetaType>

QDBusArgument &operator<<(QDBusArgument &argument, const ConnmanObject &object)
{
    argument.beginStructure();
    // The reading operator must take the fields in this same order.
    argument << object.path << object.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ConnmanObject &object)
{
    argument.beginStructure();
    argument >> object.path >> object.properties;
    argument.endStructure();
    return argument;
}

void registerConnmanTypes()
{
    qDBusRegisterMetaType<ConnmanObject>();
    qDBusRegisterMetaType<ConnmanObjectList>();
}
