/*
 * Holds the library's current connection in static variables and reuses it while it is connected
 * and the configured address is unchanged.
 */
#include "SystemBusInstance.h"

QDBusConnection connmanSystemBus()
{
    static int generation = 0;
    static QString name;
    static QByteArray address;
    const QByteArray configured = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!name.isEmpty()) {
        const QDBusConnection current(name);
        if (current.isConnected() && configured == address)
            return current;
        QDBusConnection::disconnectFromBus(name);
    }
    // The number makes each name new, "connman-qt5-1" then "connman-qt5-2"; systemBusInstance
    // compares names to notice that its manager must be replaced.
    name = QStringLiteral("connman-qt5-%1").arg(++generation);
    address = configured;
    // libdbus reads the system bus's address once per process, so it is named here.
    if (configured.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    return QDBusConnection::connectToBus(QString::fromLocal8Bit(configured), name);
}
