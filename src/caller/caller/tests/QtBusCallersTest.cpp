#include "caller/QtBusCallers.h"
#include "caller/tests/BusPeer.h"

#include "support/PrivateBusTest.h"
#include "support/qt/SpinUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Caller::Identity;
using Caller::QtBusCallers;
using Caller::Refusal;
using CallerTest::Peer;

namespace {

class QtBusCallersTest : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(systemBus().address()), QStringLiteral("callers")));
        ASSERT_TRUE(bus->isConnected());
    }
    void TearDown() override
    {
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("callers"));
        PrivateBusTest::TearDown();
    }

    Identity identified(QtBusCallers &callers, const QString &name)
    {
        std::optional<Identity> result;
        QObject context;
        callers.identify(name, &context, [&](const Identity &identity) { result = identity; });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        return result.value_or(Identity{});
    }

    std::unique_ptr<QDBusConnection> bus;
};

const std::string Python = fs::canonical("/usr/bin/python3").string();

} // namespace

// A process that connects, is seen, and then hands its connection to a child and runs another
// program stays what it was when it was seen; once the connection is gone, so is its identity.
TEST_F(QtBusCallersTest, KeepsACallerAsItWasWhenFirstSeenUntilItsNameLeaves)
{
    QtBusCallers callers(*bus);
    Peer peer(systemBus().address(), ::getuid(), "/usr/bin/example");
    const Identity first = identified(callers, QString::fromStdString(peer.name));
    ASSERT_TRUE(first.facts) << first.reason;
    EXPECT_EQ(first.facts->pid, peer.pid());
    EXPECT_EQ(first.credentials.uid, ::getuid());
    EXPECT_EQ(first.facts->executable, Python);

    peer.send("fork-exec\n");
    EXPECT_EQ(peer.line(), "forked");
    ASSERT_TRUE(spinUntil([&] { return fs::read_symlink("/proc/" + std::to_string(peer.pid()) + "/exe") != Python; }));
    const Identity later = identified(callers, QString::fromStdString(peer.name));
    ASSERT_TRUE(later.facts) << later.reason;
    EXPECT_EQ(later.facts->executable, Python) << "what the process ran when it was first seen";
    EXPECT_EQ(callers.identifyNow(QString::fromStdString(peer.name)).facts->executable, Python);

    peer.end();
    ASSERT_TRUE(spinUntil([&] { return !bus->interface()->isServiceRegistered(QString::fromStdString(peer.name)); }));
    // The bus told of the leave before it answered: the signal waits in the event queue.
    QCoreApplication::processEvents();
    const Identity gone = identified(callers, QString::fromStdString(peer.name));
    EXPECT_FALSE(gone.facts);
    EXPECT_EQ(gone.refusal, Refusal::NoProcessId) << gone.reason;
}

// Only a connection of the sandbox's proxy speaks for an application, and only for the proxy's
// own user; any other caller is not asked at all, so it cannot stall its own call either.
TEST_F(QtBusCallersTest, TakesTheSandboxsWordOnlyFromItsProxyAndForItsUser)
{
    struct Case {
        const char *what;
        std::string proxy;
        uid_t answeredUid;
        std::string program;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"the proxy's answer", Python, ::getuid(), "/usr/bin/example", true},
        {"the proxy's answer for another user", Python, ::getuid() + 1, Python, true},
        {"a caller that is no proxy", "/usr/bin/xdg-dbus-proxy", ::getuid(), Python, false},
    };
    for (const Case &test : cases) {
        QtBusCallers::Options options;
        options.askSandbox = true;
        options.sandboxProxy = test.proxy;
        QtBusCallers callers(*bus, options);
        Peer peer(systemBus().address(), test.answeredUid, "/usr/bin/example");
        const Identity identity = identified(callers, QString::fromStdString(peer.name));
        ASSERT_TRUE(identity.facts) << test.what << ": " << identity.reason;
        EXPECT_EQ(identity.program(), test.program) << test.what;
        EXPECT_EQ(identified(callers, QString::fromStdString(peer.name)).program(), test.program)
            << test.what << ", when kept";
        peer.end();
        EXPECT_EQ(peer.line() == "asked", test.asked) << test.what;
    }
}
