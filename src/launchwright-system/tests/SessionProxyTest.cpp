/*
 * Tests the proxy's bookkeeping and the inactivity timer inside one process. The proxy sits on the
 * process's system bus, which is a private one, between a caller and a fake runtime manager that
 * have connections of their own. The fake keeps every call open until the test answers it, so the
 * test decides when calls overlap and in which order they end.
 */
#include "DBus/SessionProxy.h"
#include "InactivityTimer.h"

#include "support/PrivateBus.h"
#include "support/StandIn.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

const QString Path = QStringLiteral("/ru/zyl/Launchwright/TaskInvoker1");

} // namespace

// Answers each call only when the test says so, with an object path first.
class FakeInvoker : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ru.zyl.Launchwright.TaskInvoker1")

public:
    // Unanswered calls in order of arrival; the test replies to them by index.
    QList<QDBusMessage> pending;

public slots:
    void Register(const QString &)
    {
        // Without this, Qt would send an empty reply as soon as the slot returns.
        setDelayedReply(true);
        pending << message();
    }
};

// An object with the isIdle property the timer looks at. The tests set the member directly, before
// watch(), so no change signal is needed.
class Idle : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isIdle MEMBER idle NOTIFY isIdleChanged)

public:
    bool idle = true;

signals:
    void isIdleChanged();
};

class SessionProxyTest : public ::testing::Test {
protected:
    // The bus address must be set before anything here uses systemBus(), because Qt opens that
    // connection once and shares it across the process.
    void SetUp() override
    {
        // The proxy takes the process's system bus: this process's is the private one.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
        // The user's runtime manager below runs as this process's user, the current one.
        users = std::make_unique<TestSupport::StandIn>(
            "usermanager-standin", bus.address(), "org.kestraneos.usermanager",
            R"({"methods": {"currentUser": {"reply": )" + std::to_string(::getuid()) + "}}}");
        // Separate named connections give the runtime manager and the caller unique bus names of
        // their own, different from the proxy's.
        user = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("user"));
        caller = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("caller"));
        ASSERT_TRUE(user.registerObject(Path, &invoker, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(user.registerService(QStringLiteral("ru.zyl.Launchwright.User")));
        proxy = std::make_unique<DBus::SessionProxy>(Path);
        ASSERT_TRUE(QDBusConnection::systemBus().registerVirtualObject(Path, proxy.get(), QDBusConnection::SingleNode));
    }

    QDBusPendingCallWatcher *callRegister()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QDBusConnection::systemBus().baseService(), Path,
                                                           QStringLiteral("ru.zyl.Launchwright.TaskInvoker1"),
                                                           QStringLiteral("Register"));
        call << QStringLiteral("sync");
        // Has to be asynchronous: caller, proxy and fake share this thread's event loop, so a
        // blocking call would wait for an answer nobody could send. The watcher belongs to the
        // proxy and goes with it.
        return new QDBusPendingCallWatcher(caller.asyncCall(call), proxy.get());
    }

    TestSupport::PrivateBus bus{"lw-session-proxy"};
    std::unique_ptr<TestSupport::StandIn> users;
    QDBusConnection user{QStringLiteral("unset")};
    QDBusConnection caller{QStringLiteral("unset")};
    FakeInvoker invoker;
    std::unique_ptr<DBus::SessionProxy> proxy;
};

TEST_F(SessionProxyTest, OverlappingCallsMakeItBusyOnceAndObjectPathsInRepliesAreReported)
{
    int idleChanges = 0;
    QObject::connect(proxy.get(), &DBus::SessionProxy::isIdleChanged, [&] { ++idleChanges; });
    QStringList found;
    QObject::connect(proxy.get(), &DBus::SessionProxy::foundObjectPathInReply,
                     [&](const QString &path, const QString &creator) { found << path << creator; });

    QDBusPendingCallWatcher *first = callRegister();
    QDBusPendingCallWatcher *second = callRegister();
    ASSERT_TRUE(spinUntil([&] { return invoker.pending.size() == 2; }));
    EXPECT_FALSE(proxy->isIdle());
    // Two calls are open, but only the first one changed the state from idle to busy.
    EXPECT_EQ(idleChanges, 1);

    // The second call is answered first, which shows that replies are matched to their calls and
    // not to the order of arrival.
    user.send(invoker.pending.at(1).createReply(QVariantList{QVariant::fromValue(QDBusObjectPath("/session/2")), 7}));
    ASSERT_TRUE(spinUntil([&] { return second->isFinished(); })) << "first finished: " << first->isFinished();
    // One call is still open, so the proxy stays busy and no further change is reported.
    EXPECT_EQ(idleChanges, 1);
    EXPECT_EQ(second->reply().arguments().value(1).toInt(), 7);
    // The path is reported along with the unique name of the client that made the call, not that
    // of the runtime manager that answered.
    EXPECT_EQ(found, (QStringList{QStringLiteral("/session/2"), caller.baseService()}));

    user.send(invoker.pending.at(0).createErrorReply(QStringLiteral("ru.zyl.Launchwright.Error.TaskNotFound"),
                                                     QStringLiteral("no sync")));
    ASSERT_TRUE(spinUntil([&] { return first->isFinished(); }));
    // An error has to reach the caller with its name and message unchanged, and it counts as the
    // end of a call just like a normal reply.
    EXPECT_EQ(first->error().name(), QStringLiteral("ru.zyl.Launchwright.Error.TaskNotFound"));
    EXPECT_EQ(first->error().message(), QStringLiteral("no sync"));
    EXPECT_EQ(idleChanges, 2);
    EXPECT_TRUE(proxy->isIdle());
}

TEST(InactivityTimerTest, ADestroyedObjectNoLongerKeepsTheTimerFromFiring)
{
    Launchwright::InactivityTimer timer(20);
    bool fired = false;
    QObject::connect(&timer, &Launchwright::InactivityTimer::timeout, [&] { fired = true; });
    auto busy = std::make_unique<Idle>();
    busy->idle = false;
    timer.watch(busy.get());
    // The interval is 20 ms, so 100 ms would be time enough for five timeouts if the busy object
    // didn't hold the timer back.
    EXPECT_FALSE(spinUntil([&] { return fired; }, 100));

    // Destroyed while still busy, without ever reporting that it became idle.
    busy.reset();
    Idle other;
    // Watching an idle object afterwards gives the timer an occasion to look again; it fires only
    // if the destroyed one no longer counts.
    timer.watch(&other);
    EXPECT_TRUE(spinUntil([&] { return fired; }));
}

#include "SessionProxyTest.moc"
