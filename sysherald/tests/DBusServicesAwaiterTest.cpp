/*
 * Checks when `DBusServicesAwaiter` reports that the names it was given are on the session bus:
 * taken before `start`, taken afterwards, or none given at all. A second connection owns the
 * names, so the awaiter learns of them through the bus as it would from another program. The spies
 * are attached before `start`, because completion can come during that call.
 */
#include "DBusServicesAwaiter.h"
#include "RuntimeBuses.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class DBusServicesAwaiterTest : public RuntimeBusTest {
protected:
    /// A second client of the session bus, which owns the names the awaiter waits for.
    QDBusConnection owner =
        QDBusConnection::connectToBus(QString::fromStdString(sessionAddress()), QStringLiteral("awaiter-names"));
    // `connectToBus` returns the existing connection when its name is already in use, and nothing
    // here closes it. A name left registered would therefore still be taken in the next test.
    void TearDown() override
    {
        for (const char *name : {"org.example.Early", "org.example.B", "org.example.C", "org.example.Barrier"})
            owner.unregisterService(name);
    }
};

TEST_F(DBusServicesAwaiterTest, NamesRegisteredBeforeStartCompleteDuringStart)
{
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.example.Early")));
    // The bus itself owns `org.freedesktop.DBus`, so both names are present before the awaiter
    // starts.
    DBusServicesAwaiter awaiter(QDBusConnection::sessionBus(),
                                {QStringLiteral("org.example.Early"), QStringLiteral("org.freedesktop.DBus")});
    QSignalSpy completed(&awaiter, &DBusServicesAwaiter::awaitCompleted);
    awaiter.start();
    // No event loop runs in between, so the signal must have been emitted inside `start`.
    EXPECT_EQ(completed.count(), 1);
}

TEST_F(DBusServicesAwaiterTest, ANameThatRegistersTwiceCountsOnceAndCompletionComesOnce)
{
    // The bus reports name changes in order: once a later name is seen, B's changes have been handled.
    // (Its match rule is in place once the awaiter's blocking call has come back.)
    QDBusServiceWatcher barrier(QStringLiteral("org.example.Barrier"), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy barrierSeen(&barrier, &QDBusServiceWatcher::serviceRegistered);
    DBusServicesAwaiter awaiter(QDBusConnection::sessionBus(),
                                {QStringLiteral("org.example.B"), QStringLiteral("org.example.C")});
    QSignalSpy completed(&awaiter, &DBusServicesAwaiter::awaitCompleted);
    awaiter.start();
    // B registers twice, which makes two registrations for a list of two names. An awaiter that
    // counted registrations would complete here without C.
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.example.B")));
    ASSERT_TRUE(owner.unregisterService(QStringLiteral("org.example.B")));
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.example.B")));
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.example.Barrier")));
    ASSERT_TRUE(spinUntil([&] { return barrierSeen.count() > 0; }));
    EXPECT_EQ(completed.count(), 0);

    ASSERT_TRUE(owner.registerService(QStringLiteral("org.example.C")));
    ASSERT_TRUE(spinUntil([&] { return completed.count() > 0; }));
    // After completion, C comes back over the bus and B through a direct call; neither may emit
    // the signal again.
    ASSERT_TRUE(owner.unregisterService(QStringLiteral("org.example.C")));
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.example.C")));
    awaiter.onServiceRegistered(QStringLiteral("org.example.B"));
    EXPECT_EQ(completed.count(), 1);
}

TEST_F(DBusServicesAwaiterTest, AnEmptyListNeverCompletes)
{
    DBusServicesAwaiter awaiter(QDBusConnection::sessionBus(), {});
    QSignalSpy completed(&awaiter, &DBusServicesAwaiter::awaitCompleted);
    awaiter.start();
    // Neither `start` nor a name outside the list may count as completion when there is nothing to
    // wait for.
    awaiter.onServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    EXPECT_EQ(completed.count(), 0);
}

} // namespace
