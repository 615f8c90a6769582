/*
 * Exercises the bus name watcher and the activation invoker against a real session bus supplied by
 * the base fixture. The test plays the other side through BusPeer, a second connection that
 * registers names or exports an object, so changes and calls travel over the bus. Answers arrive
 * through the event loop, so the tests spin until a condition holds; where a callback is expected
 * during the call itself, they compare without spinning.
 */
#include "Core/BelvoDBusInvoker.h"
#include "Core/DBusNameWatcher.h"
#include "Core/Timeout.h"
#include "CoreTestSupport.h"
#include "MessageLog.h"
#include "QtPrinters.h"
#include "RuntimeBuses.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <optional>

using namespace Core;

namespace {

/// An application's activation object: records the arguments of every call.
class ActivationObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.Activation")
public:
    QList<QStringList> calls;

public slots:
    void Activate(const QStringList &arguments) { calls << arguments; }
};

/// A second connection to the session bus, owning names on behalf of the test.
class BusPeer {
public:
    // Qt keeps connections by name for the whole process, and connecting again as "peer" would
    // return the existing one, so only one BusPeer may live at a time.
    explicit BusPeer(const std::string &address)
        : m_connection(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("peer")))
    {
    }
    // Frees the name "peer" for the next test; the connection itself closes once the last
    // QDBusConnection copy is gone.
    ~BusPeer() { QDBusConnection::disconnectFromBus(QStringLiteral("peer")); }

    QDBusConnection &connection() { return m_connection; }

private:
    QDBusConnection m_connection;
};

class DBusClientsTest : public RuntimeBusTest {
protected:
    void SetUp() override
    {
        // The watcher knows owners once the bus's name list has come.
        ASSERT_TRUE(spinUntil([] { return DBusNameWatcher::instance()->hasOwner("org.freedesktop.DBus"); }));
    }
};

// Connects before invoking because a failure can be signalled inside invoke(). Without any reply
// the result stays empty, which equals neither true nor false, so the caller's comparison fails.
std::optional<bool> invoke(BelvoDBusInvoker &invoker, const QStringList &arguments)
{
    std::optional<bool> ok;
    QObject::connect(&invoker, &BelvoDBusInvoker::replyReceived, [&](bool result) { ok = result; });
    invoker.invoke(arguments);
    spinUntil([&] { return ok.has_value(); });
    return ok;
}

} // namespace

TEST_F(DBusClientsTest, WatcherRunsAppearAndVanishWaitersInOrderOnce)
{
    auto *watcher = DBusNameWatcher::instance();
    const QString name = QStringLiteral("org.example.Watched");
    QStringList calls;
    Timeout guard(nullptr);
    // Serves as the context of the third waiter; deleting it before the name appears must cancel
    // that waiter.
    auto *dropped = new Timeout(nullptr);
    watcher->whenNameAppears(name, &guard, [&] { calls << "first"; });
    watcher->whenNameAppears(name, &guard, [&] { calls << "second"; });
    watcher->whenNameAppears(name, dropped, [&] { calls << "dropped"; });
    delete dropped;

    BusPeer peer(sessionAddress());
    ASSERT_TRUE(peer.connection().registerService(name));
    ASSERT_TRUE(spinUntil([&] { return watcher->hasOwner(name); }));
    EXPECT_EQ(calls, (QStringList{"first", "second"}));

    // The name is already owned, so the callback has to run inside this call; the next line checks
    // it without running the event loop.
    watcher->whenNameAppears(name, &guard, [&] { calls << "at once"; });
    EXPECT_EQ(calls.last(), "at once");
    watcher->whenNameVanishes(name, nullptr, [&] { calls << "vanished"; });

    ASSERT_TRUE(peer.connection().unregisterService(name));
    ASSERT_TRUE(spinUntil([&] { return !watcher->hasOwner(name); }));
    // "first", "second" and "at once" still appear once each: a waiter is used up when it runs.
    EXPECT_EQ(calls, (QStringList{"first", "second", "at once", "vanished"}));
    watcher->whenNameVanishes(name, nullptr, [&] { calls << "gone already"; });
    EXPECT_EQ(calls.last(), "gone already");
}

TEST_F(DBusClientsTest, InvokerCallsTheNamedMethodWithOneStringArray)
{
    BusPeer peer(sessionAddress());
    ActivationObject object;
    ASSERT_TRUE(peer.connection().registerObject(QStringLiteral("/app"), &object, QDBusConnection::ExportAllSlots));
    // The unique connection name is enough to address the peer, so no service name has to be
    // registered.
    const QString service = peer.connection().baseService();

    BelvoDBusInvoker invoker(service, QStringLiteral("/app"), QStringLiteral("org.example.Activation.Activate"),
                             nullptr);
    EXPECT_EQ(invoke(invoker, {"--a", "b"}), true);
    EXPECT_EQ(invoke(invoker, {}), true);
    // An empty argument list still makes a call, carrying one empty array.
    EXPECT_EQ(object.calls, (QList<QStringList>{{"--a", "b"}, {}}));

    BelvoDBusInvoker unknown(service, QStringLiteral("/app"), QStringLiteral("org.example.Activation.Missing"),
                             nullptr);
    // The object has no such slot, so the error reply must come back as false.
    EXPECT_EQ(invoke(unknown, {}), false);
}

TEST_F(DBusClientsTest, MalformedMethodNameFailsInsideInvoke)
{
    // The first name has no dot to split at; the second has one, but nothing after it.
    const struct {
        const char *method;
        const char *warning;
    } cases[] = {{"Activate", "Invalid interface.method name:"}, {"org.example.", "Missing method name from"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        MessageLog log;
        BelvoDBusInvoker invoker(QStringLiteral("org.example.App"), QStringLiteral("/"), QString::fromUtf8(c.method),
                                 nullptr);
        // The warning is already logged by the constructor, before anything is invoked.
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.warning)));
        std::optional<bool> ok;
        QObject::connect(&invoker, &BelvoDBusInvoker::replyReceived, [&](bool result) { ok = result; });
        invoker.invoke({});
        // No spinning here: the failure signal must be emitted before invoke() returns.
        EXPECT_EQ(ok, false);
    }
}

#include "DBusClientsTest.moc"
