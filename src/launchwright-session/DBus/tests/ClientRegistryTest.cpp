// The client registry against real connections to a private session bus.
#include "DBus/ClientRegistry.h"
#include "Core/DBusNameWatcher.h"
#include "RuntimeBuses.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <gtest/gtest.h>

namespace {

class ClientRegistryTest : public RuntimeBusTest {
protected:
    /// A connection of its own, kept open under `name` until disconnectFromBus; its unique name, once
    /// the name watcher has seen it appear, as it has for any client before its call arrives.
    static QString connect(const QString &name)
    {
        const QString unique =
            QDBusConnection::connectToBus(QString::fromStdString(sessionAddress()), name).baseService();
        EXPECT_TRUE(spinUntil([&] { return Core::DBusNameWatcher::instance()->hasOwner(unique); }));
        return unique;
    }
};

TEST_F(ClientRegistryTest, ClientIsForgottenWhenItsNameLeavesTheBus)
{
    DBus::ClientRegistry *registry = DBus::ClientRegistry::instance();
    const QString client = connect("registry-client");
    registry->addClient("org.app", client);
    EXPECT_EQ(registry->clientName("org.app"), client);
    EXPECT_EQ(registry->clientName("org.other"), "");

    QDBusConnection::disconnectFromBus("registry-client");
    EXPECT_TRUE(spinUntil([&] { return registry->clientName("org.app").isEmpty(); }));
}

TEST_F(ClientRegistryTest, ClientRegisteredAgainKeepsItsEntryWhenTheOldNameLeaves)
{
    DBus::ClientRegistry *registry = DBus::ClientRegistry::instance();
    const QString first = connect("registry-first");
    const QString second = connect("registry-second");
    registry->addClient("org.app.task_sync", first);
    registry->addClient("org.app.task_sync", second);

    QDBusConnection::disconnectFromBus("registry-first");
    // The bus announces a vanished name to everyone at once; a ping after it has been seen gone
    // comes back after the announcement.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    EXPECT_TRUE(spinUntil([&] { return !bus->isServiceRegistered(first).value(); }));
    bus->isServiceRegistered(second);
    QCoreApplication::processEvents();
    EXPECT_EQ(registry->clientName("org.app.task_sync"), second);

    QDBusConnection::disconnectFromBus("registry-second");
    EXPECT_TRUE(spinUntil([&] { return registry->clientName("org.app.task_sync").isEmpty(); }));
}

} // namespace
