/*
 * Checks on a private bus that `SdbusCallers` identifies a peer and the owner of a well-known
 * name, keeps the answer, and drops it once the peer has left. The connection runs its event loop
 * on a thread of its own, while the test's thread turns each callback into a value by waiting on a
 * future.
 */
#include "caller/SdbusCallers.h"
#include "caller/tests/BusPeer.h"

#include "support/PrivateBusTest.h"
#include "support/WaitFor.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

namespace fs = std::filesystem;
using Caller::Identity;
using Caller::Refusal;
using Caller::SdbusCallers;
using CallerTest::Peer;

namespace {

const std::string Python = fs::canonical("/usr/bin/python3").string();

class SdbusCallersTest : public TestSupport::PrivateBusTest {
protected:
    void SetUp() override
    {
        PrivateBusTest::SetUp();
        connection = sdbus::createSystemBusConnection();
        connection->enterEventLoopAsync();
    }
    void TearDown() override
    {
        // Stops and joins the loop's thread before the connection it works on is destroyed.
        connection->leaveEventLoop();
        connection.reset();
        PrivateBusTest::TearDown();
    }

    static Identity identified(const std::function<void(SdbusCallers::Done)> &ask)
    {
        // `std::function` needs a copyable target, which a promise is not; sharing it also keeps
        // it alive until `set_value` has returned on the loop's thread.
        auto answer = std::make_shared<std::promise<Identity>>();
        auto answered = answer->get_future();
        ask([answer](const Identity &identity) { answer->set_value(identity); });
        EXPECT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answered.get();
    }

    std::unique_ptr<sdbus::IConnection> connection;
};

} // namespace

TEST_F(SdbusCallersTest, IdentifiesCallersAndNameOwnersAndForgetsThemWhenTheyLeave)
{
    SdbusCallers::Options options;
    options.askSandbox = true;
    // The peer runs under Python, so naming Python as the proxy makes the peer's answer count in
    // `program()`.
    options.sandboxProxy = Python;
    SdbusCallers callers(*connection, options);
    Peer peer(systemBus().address(), ::getuid(), "/usr/bin/example");

    const Identity first = identified([&](auto done) { callers.identify(peer.name, done); });
    ASSERT_TRUE(first.facts) << first.reason;
    EXPECT_EQ(first.facts->pid, peer.pid());
    EXPECT_EQ(first.program(), "/usr/bin/example") << "the sandbox proxy's word";
    EXPECT_EQ(callers.identifyNow(peer.name).program(), "/usr/bin/example") << "kept";
    // The bus daemon owns this name itself, so the facts must be those of the daemon's process.
    const Identity owner = identified([&](auto done) { callers.identifyOwner("org.freedesktop.DBus", done); });
    ASSERT_TRUE(owner.facts) << owner.reason;
    EXPECT_EQ(owner.facts->executable, fs::canonical("/usr/bin/dbus-daemon"));

    peer.end();
    // Once the leave is heard, the bus is asked again and knows the name no more.
    EXPECT_TRUE(TestSupport::waitFor([&] { return callers.identifyNow(peer.name).refusal == Refusal::NoProcessId; }));
}
