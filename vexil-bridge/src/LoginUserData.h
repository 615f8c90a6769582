#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QString>

/// One logged-in user as the login manager's "ListUsers" lists it: D-Bus (uso).
struct LoginUserData {
    uint id = 0;
    QString name;
    QDBusObjectPath path;

    /// Registers the type and its list (a(uso)) with the meta-type and D-Bus type systems.
    static void registerMetaType();
};
Q_DECLARE_METATYPE(LoginUserData)
Q_DECLARE_METATYPE(QList<LoginUserData>)

QDBusArgument &operator<<(QDBusArgument &argument, const LoginUserData &user);
const QDBusArgument &operator>>(const QDBusArgument &argument, LoginUserData &user);
