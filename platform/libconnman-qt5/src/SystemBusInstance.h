#pragma once

#include <QDBusConnection>
#include <QPointer>

/// The library's own connection to the system bus, made anew once the previous one is lost or
/// DBUS_SYSTEM_BUS_ADDRESS names another bus; Qt's shared system-bus connection stays with the first.
QDBusConnection connmanSystemBus();

/// The one `Manager` of the process on the library's system-bus connection, replaced (and the
/// old one deleted) when that connection had to be made anew.
template <typename Manager>
Manager *systemBusInstance()
{
    static QPointer<Manager> instance;
    static QString connectionName;
    const QDBusConnection bus = connmanSystemBus();
    if (!instance || connectionName != bus.name()) {
        delete instance.data();
        instance = new Manager(bus);
        connectionName = bus.name();
    }
    return instance;
}
