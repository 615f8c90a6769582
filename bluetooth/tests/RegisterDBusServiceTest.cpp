/*
 * Checks registerDBusService on the session bus that BluezSession supplies, with separate named
 * connections as rival owners of one service name. In the first test the function replaces an
 * owner that permits it and then withstands a rival; in the second the object path is already
 * occupied, and the name must stay unowned.
 */
#include "RegisterDBusService.h"
#include "BluezSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <gtest/gtest.h>

namespace BluetoothTests {
namespace {

const QString Service = QStringLiteral("ru.talvoros.btpairer");

class RegisterDBusServiceTest : public testing::Test {
protected:
    // Names must differ within a test: Qt returns the existing connection for a name already in
    // use, and two peers would then share one bus identity.
    QDBusConnection peer(const QString &name)
    {
        m_peers.append(name);
        return QDBusConnection::connectToBus(QString::fromStdString(BluezSession::get().sessionBus()), name);
    }
    void TearDown() override
    {
        // Qt keeps a named connection until it is disconnected by name. One left behind could
        // carry its service name into the next test, and both tests use "program".
        for (const QString &name : m_peers)
            QDBusConnection::disconnectFromBus(name);
    }

    QObject m_object;
    QStringList m_peers;
};

TEST_F(RegisterDBusServiceTest, TakesTheNameOverAndKeepsIt)
{
    QDBusConnection first = peer(QStringLiteral("first-owner"));
    ASSERT_EQ(first.interface()
                  ->registerService(Service, QDBusConnectionInterface::DontQueueService,
                                    QDBusConnectionInterface::AllowReplacement)
                  .value(),
              QDBusConnectionInterface::ServiceRegistered);

    QDBusConnection program = peer(QStringLiteral("program"));
    registerDBusService(program, QStringLiteral("/btpairer"), Service, &m_object);
    EXPECT_EQ(program.interface()->serviceOwner(Service).value(), program.baseService());

    QDBusConnection third = peer(QStringLiteral("third"));
    // The bus replaces an owner only if that owner allowed it, so this request fails only when
    // registerDBusService claimed the name without AllowReplacement.
    EXPECT_NE(third.interface()
                  ->registerService(Service, QDBusConnectionInterface::ReplaceExistingService,
                                    QDBusConnectionInterface::DontAllowReplacement)
                  .value(),
              QDBusConnectionInterface::ServiceRegistered);
    EXPECT_EQ(program.interface()->serviceOwner(Service).value(), program.baseService());
}

TEST_F(RegisterDBusServiceTest, PathInUseRequestsNoName)
{
    QDBusConnection program = peer(QStringLiteral("program"));
    QObject other;
    ASSERT_TRUE(program.registerObject(QStringLiteral("/btpairer"), &other));
    registerDBusService(program, QStringLiteral("/btpairer"), Service, &m_object);
    EXPECT_FALSE(program.interface()->isServiceRegistered(Service).value());
}

} // namespace
} // namespace BluetoothTests
