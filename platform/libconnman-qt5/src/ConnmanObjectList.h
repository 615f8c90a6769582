#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QVariantMap>

/// An object of the connection manager with its properties, as its list methods answer them ("(oa{sv})").
struct ConnmanObject {
    QDBusObjectPath path;
    QVariantMap properties;
};
using ConnmanObjectList = QList<ConnmanObject>;

QDBusArgument &operator<<(QDBusArgument &argument, const ConnmanObject &object);
const QDBusArgument &operator>>(const QDBusArgument &argument, ConnmanObject &object);
/// Registers the types with QtDBus; safe to call more than once.
void registerConnmanTypes();

Q_DECLARE_METATYPE(ConnmanObject)
Q_DECLARE_METATYPE(ConnmanObjectList)
