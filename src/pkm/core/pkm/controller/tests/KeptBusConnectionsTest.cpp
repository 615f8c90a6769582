#include "controller/KeptBusConnections.h"

#include "support/PrivateBus.h"
#include "support/TempDir.h"

#include <future>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

using namespace Core::PKM;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// The bus's own answer, so that a call fails only when the connection does.
std::string busId(sdbus::IConnection &connection)
{
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::string id;
    bus->callMethod("GetId").onInterface("org.freedesktop.DBus").storeResultsTo(id);
    return id;
}

// A user's session bus at a socket of its own, which can end and start again at the same place.
class SessionBuses : public ::testing::Test {
protected:
    std::unique_ptr<PrivateBus> startBus(const std::string &user)
    {
        return std::make_unique<PrivateBus>("session", m_sockets / user / "bus");
    }

    std::string addressOf(const std::string &user) const { return "unix:path=" + (m_sockets / user / "bus").string(); }

    /// The unique name of the connection that the call ran on.
    std::string callOn()
    {
        std::string name;
        kept.call([&name](sdbus::IConnection &connection) {
            busId(connection);
            name = connection.getUniqueName();
        });
        return name;
    }

    TempDir m_sockets{"kept-buses"};
    std::string currentUser = "first";
    int opened = 0;
    KeptBusConnections kept{[this] { return addressOf(currentUser); },
                            [this](const std::string &address) {
                                ++opened;
                                return sdbus::createSessionBusConnectionWithAddress(address);
                            }};
};

} // namespace

TEST_F(SessionBuses, CallsShareOneConnectionOpenedWhenFirstNeeded)
{
    const auto bus = startBus("first");
    EXPECT_EQ(opened, 0);

    const std::string first = callOn();
    EXPECT_EQ(callOn(), first);
    // An error reply is the service's answer; the connection stays.
    EXPECT_THROW(kept.call([](sdbus::IConnection &connection) {
        auto absent = sdbus::createProxy(connection, "org.example.Absent", "/");
        absent->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
    }),
                 sdbus::Error);
    EXPECT_EQ(callOn(), first);

    EXPECT_EQ(opened, 1);
}

TEST_F(SessionBuses, AConnectionTheBusClosedOrThatFailsIsOpenedAgainOnce)
{
    auto bus = startBus("first");
    callOn();

    // The user's session ended and a new one began while the connection was idle.
    bus.reset();
    bus = startBus("first");
    callOn();
    EXPECT_EQ(opened, 2);

    // The session ends under a call: the call is made once more, on a new connection.
    int attempts = 0;
    kept.call([&](sdbus::IConnection &connection) {
        if (++attempts == 1) {
            bus.reset();
            bus = startBus("first");
        }
        busId(connection);
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(opened, 3);

    // No bus at all: opening fails, and so does the call.
    bus.reset();
    EXPECT_THROW(callOn(), sdbus::Error);
}

TEST_F(SessionBuses, AnotherCurrentUserGetsAConnectionToTheirOwnBus)
{
    const auto first = startBus("first");
    const auto second = startBus("second");
    const std::string firstName = callOn();

    currentUser = "second";
    callOn();
    currentUser = "first";

    EXPECT_NE(callOn(), firstName) << "the first user's connection was dropped when another user came";
    EXPECT_EQ(opened, 3);
}

TEST_F(SessionBuses, ACallThatFindsTheConnectionBusyGetsOneOfItsOwn)
{
    const auto bus = startBus("first");
    std::promise<std::string> inside;
    std::promise<void> release;
    auto holder = std::async(std::launch::async, [&] {
        kept.call([&](sdbus::IConnection &connection) {
            inside.set_value(connection.getUniqueName());
            release.get_future().wait();
        });
    });
    const std::string held = inside.get_future().get();

    const std::string other = callOn();
    release.set_value();
    holder.get();

    EXPECT_NE(other, held);
    EXPECT_EQ(callOn(), held) << "the kept connection serves the next call";
}
