#include "foundation/DBusUserManager.h"

#include "foundation/tests/ExpectError.h"
#include "foundation/tests/UserDatabase.h"

#include "support/PrivateBusTest.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sdbus-c++/Error.h>

using namespace TestSupport;
using Common::DBusUserManager;
using Common::ErrorCode;

namespace {

const std::string Passwd = "root:x:0:0::/root:/bin/sh\n"
                           "alice:x:1001:1001::/home/alice:/bin/sh\n"
                           "bob:x:1002:100::/home/bob:/bin/sh\n";
// bob is in users through his primary group 100 in Passwd, alice through the member list here;
// only bob is in kestrane-system.
const std::string Group = "alice:x:1001:\n"
                          "users:x:100:alice\n"
                          "kestrane-system:x:900:bob\n";

class DBusUserManagerTest : public PrivateBusTest {
protected:
    std::unique_ptr<StandIn> startUserManager(const std::string &config = "{}")
    {
        return std::make_unique<StandIn>("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager",
                                         config);
    }

    static std::string currentUser(uint32_t id)
    {
        return R"({"methods": {"currentUser": {"reply": )" + std::to_string(id) + "}}}";
    }
};

} // namespace

TEST_F(DBusUserManagerTest, NamesTheCurrentUserAndWhetherItIsAnAdministrator)
{
    if (rerunWithUsers(Passwd, Group))
        return;
    // With the variable unset, kestrane-system is the administrators' group, so bob passes and
    // alice doesn't. Setting it to users lets alice in, and wheel, which Group doesn't hold, turns
    // bob away.
    const struct {
        uint32_t current;
        std::optional<std::string> adminGroup;
        std::string name;
        bool administrator;
    } cases[] = {
        {1002, std::nullopt, "bob", true},
        {1001, std::nullopt, "alice", false},
        {1001, "users", "alice", true},
        {1002, "wheel", "bob", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " " + c.adminGroup.value_or("unset"));
        ScopedEnv adminGroup("PKM_ADMIN_GROUP_NAME", c.adminGroup);
        auto standIn = startUserManager(currentUser(c.current));
        DBusUserManager manager;
        EXPECT_EQ(manager.currentUserId(), c.current);
        EXPECT_EQ(manager.currentUserName(), c.name);
        capturedOutput([&] { EXPECT_EQ(manager.isCurrentUserAdministrator(), c.administrator); });
        // One record is awaited for each of the three manager calls above, as the id is asked for
        // anew each time.
        EXPECT_EQ(standIn->waitForRecords(3).front().at("member"), "currentUser");
    }
}

TEST_F(DBusUserManagerTest, CurrentUserUnknownToTheUserDatabaseHasNoName)
{
    auto standIn = startUserManager(currentUser(4242000));
    DBusUserManager manager;
    expectError([&] { manager.currentUserName(); }, ErrorCode::Internal, "Couldn't retrieve current user name");
    // Starts as true so that the false below can only come from the call, which answers no for an
    // unknown user where the name lookup throws.
    bool administrator = true;
    capturedOutput([&] { administrator = manager.isCurrentUserAdministrator(); });
    EXPECT_FALSE(administrator);
}

TEST_F(DBusUserManagerTest, ServiceErrorReachesTheCallerAsTheBusError)
{
    auto standIn = startUserManager(R"({"methods": {"currentUser": {"error": {"name": "org.example.Error.Gone"}}}})");
    DBusUserManager manager;
    try {
        manager.currentUserId();
        FAIL() << "no error";
    } catch (const sdbus::Error &e) {
        // The service's error comes through as sdbus::Error under its own name, not wrapped in
        // Common::Error.
        EXPECT_EQ(e.getName(), "org.example.Error.Gone");
    }
}

TEST_F(DBusUserManagerTest, WithoutASystemBusEveryCallFailsAsABadProxy)
{
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS",
                    "unix:path=" + (systemBus().socketPath().parent_path() / "none").string());
    std::unique_ptr<DBusUserManager> manager;
    const std::string log = capturedOutput([&] { manager = std::make_unique<DBusUserManager>(); });
    // The constructor logs the failure and doesn't throw. Searching backwards from position 0
    // makes this a prefix check, which leaves the rest of the second record open.
    EXPECT_EQ(log.rfind("[E] Couldn't create user manager dbus proxy\n[E] ", 0), 0u) << log;

    expectError([&] { manager->currentUserId(); }, ErrorCode::Internal,
                "Couldn't get ID of current user (bad dbus proxy)");
    expectError([&] { manager->currentUserName(); }, ErrorCode::Internal,
                "Couldn't retrieve current user name (bad dbus proxy)");
    expectError([&] { manager->isCurrentUserAdministrator(); }, ErrorCode::Internal,
                "Couldn't check if the current user is administrator (bad dbus proxy)");
}
