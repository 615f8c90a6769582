#include "core/BusEventSource.h"
#include "core/DBusUserManager.h"
#include "core/Error.h"
#include "support/GeneratedProxy.h"
#include "support/PrivateBusTest.h"
#include "support/StandIn.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <ru.zyl.Talvor.StandIn.UserManagerControl_proxy.h>

using namespace Setguard::Core;
using namespace TestSupport;

namespace {

using Control = GeneratedProxy<ru::zyl::Talvor::StandIn::UserManagerControl_proxy>;

/// The user-manager stand-in on a private system bus, and the daemon's connection served by an
/// sd-event loop of its own.
class DBusUserManagerOnBus : public PrivateBusTest {
protected:
    void SetUp() override
    {
        // Comes first so that the private bus exists before a system bus connection is opened.
        PrivateBusTest::SetUp();
        ASSERT_GE(sd_event_new(&m_loop), 0);
        m_connection = sdbus::createSystemBusConnection();
        m_attachment = std::make_unique<BusEventSource>(*m_connection, m_loop, 0);
    }
    void TearDown() override
    {
        // Taken down in reverse order of creation: the attachment refers to both the connection
        // and the loop, so it must go while they still exist.
        m_attachment.reset();
        m_connection.reset();
        sd_event_unref(m_loop);
        PrivateBusTest::TearDown();
    }

    std::unique_ptr<StandIn> start(const std::string &config)
    {
        return std::make_unique<StandIn>("usermanager-standin", systemBus().address(), DBusUserManager::ServiceName,
                                         config);
    }

    /// Serves the loop until the predicate holds.
    template <typename Predicate>
    bool serveUntil(Predicate predicate)
    {
        return waitFor([&] {
            // Waits at most 10000 microseconds, that is 10 ms, for an event and then lets the
            // predicate be tried again, so a quiet bus cannot block the wait.
            sd_event_run(m_loop, 10000);
            return predicate();
        });
    }

    sd_event *m_loop = nullptr;
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<BusEventSource> m_attachment;
};

const std::string TwoUsers = R"({"users": [{"name": "a", "id": 100000}, {"name": "b", "id": 100001}]})";

// Runs an action that must fail with an Error of code Internal and returns its text for
// comparison. If nothing is thrown it records a failure and returns an empty string; other
// exception types pass through.
std::string internalText(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &e) {
        EXPECT_EQ(e.code().value(), static_cast<int>(ErrorCode::Internal));
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

} // namespace

TEST_F(DBusUserManagerOnBus, ListsTheServicesUsersAndMapsNamesAndIds)
{
    auto standIn = start(TwoUsers);
    DBusUserManager users(*m_connection);

    EXPECT_EQ(users.users(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(users.hasUser(100001));
    EXPECT_FALSE(users.hasUser(100005));
    EXPECT_EQ(users.userName(100001), "b");
    EXPECT_EQ(users.userId("b"), 100001u);
    EXPECT_EQ(users.currentUser(), 100000u);
    EXPECT_EQ(internalText([&] { users.userName(100005); }), "User with id 100005 does not exists");
    EXPECT_EQ(internalText([&] { users.userId("c"); }), "User with name c does not exists");
}

TEST_F(DBusUserManagerOnBus, FollowsUsersAddedWhileItRuns)
{
    auto standIn = start(TwoUsers);
    DBusUserManager users(*m_connection);
    // The control calls go over a connection of their own, apart from the one that the loop serves
    // for the manager.
    auto testConnection = sdbus::createSystemBusConnection();
    Control control(*testConnection, DBusUserManager::ServiceName, DBusUserManager::ObjectPath);

    control.addUser("c", "", 100002);

    // The news of the added user arrives asynchronously. Waiting for the id first means the list
    // and the name lookup below are read after the update.
    EXPECT_TRUE(serveUntil([&] { return users.hasUser(100002); }));
    EXPECT_EQ(users.users(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(users.userId("c"), 100002u);
}

TEST_F(DBusUserManagerOnBus, AServiceThatFailsLeavesNoUsersAndCurrentUserInternal)
{
    // Both methods answer with an error, the first without a message. The failed list must not
    // make the constructor throw, whereas currentUser passes the failure on with the error's name
    // in brackets and its message.
    auto standIn = start(R"({"methods": {"users": {"error": {"name": "org.example.Error.Down"}},
                              "currentUser": {"error": {"name": "org.example.Error.Down", "message": "down"}}}})");
    DBusUserManager users(*m_connection);

    EXPECT_TRUE(users.users().empty());
    EXPECT_EQ(internalText([&] { users.currentUser(); }), "Failed to get current user Id: [org.example.Error.Down] down");
}
