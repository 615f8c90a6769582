/*
 * Teaches Qt's D-Bus layer to read and write a login user; registerMetaType() must run before such
 * values are sent or received.
 */
#include "LoginUserData.h"

#include <QDBusMetaType>

void LoginUserData::registerMetaType()
{
    qRegisterMetaType<LoginUserData>("LoginUserData");
    qDBusRegisterMetaType<LoginUserData>();
    qDBusRegisterMetaType<QList<LoginUserData>>();
}

QDBusArgument &operator<<(QDBusArgument &argument, const LoginUserData &user)
{
    argument.beginStructure();
    // The order of the fields sets the D-Bus signature, and the reading operator must keep the
    // same order.
    argument << user.id << user.name << user.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, LoginUserData &user)
{
    argument.beginStructure();
    argument >> user.id >> user.name >> user.path;
    argument.endStructure();
    return argument;
}
