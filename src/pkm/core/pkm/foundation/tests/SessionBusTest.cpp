/*
 * Tests which session bus connectToSessionBus picks for the current user and for an administrator,
 * and which errors it reports. Private buses are started on sockets under a scratch root, and a
 * connection is identified by taking a name on it and looking for that name on the expected bus.
 * The environment variable DBUS_SESSION_BUS_ADDRESS steers each case. The administrator tests also
 * need root and their own user and group tables, since the choice depends on who owns a socket.
 */
#include "foundation/SessionBus.h"

#include "foundation/tests/ExpectError.h"
#include "foundation/tests/UserDatabase.h"

#include "support/BusNames.h"
#include "support/PrivateBusTest.h"
#include "support/ScopedEnv.h"
#include "support/ScratchRoot.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sdbus-c++/Error.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TestSupport;
using Common::ErrorCode;
using Common::SessionBusUser;
namespace fs = std::filesystem;

namespace {

const std::string SessionPasswd = "root:x:0:0::/root:/bin/sh\n"
                           "alice:x:1001:1001::/home/alice:/bin/sh\n"
                           "bob:x:1002:1002::/home/bob:/bin/sh\n"
                           "dave:x:1004:1004::/home/dave:/bin/sh\n";
// bob and dave are the members of kestrane-system, alice is not. The staff group exists but has no
// members listed.
const std::string SessionGroup = "alice:x:1001:\n"
                          "bob:x:1002:\n"
                          "dave:x:1004:\n"
                          "staff:x:50:\n"
                          "kestrane-system:x:900:bob,dave\n";

// True when the connection is one of the bus's: a name it takes shows up there.
bool isOn(sdbus::IConnection &connection, const PrivateBus &bus)
{
    // The process id keeps the marker apart from that of another test process. The name is
    // released afterwards so the same marker can be requested again.
    const std::string marker = "org.example.Marker" + std::to_string(::getpid());
    connection.requestName(marker);
    const bool found = waitForNameOwner(bus.address(), marker, std::chrono::seconds(2));
    connection.releaseName(marker);
    return found;
}

// The uid serves as the gid too, which fits the tables above, where each ordinary user has a group
// of the same number. A failed assertion leaves only this helper, not the calling test.
void giveTo(const fs::path &path, uid_t uid)
{
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
}

// A socket file that nothing listens on any more.
void makeStaleSocket(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the buffer keeps the terminating zero from the
    // initialisation. A longer path would be cut short.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding creates the socket file and closing the descriptor does not remove it, so the path
    // stays but connections to it are refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

std::string unixPath(const fs::path &socket)
{
    return "unix:path=" + socket.string();
}

class CurrentUserSessionBus : public PrivateBusTest {
protected:
    ScratchRoot root;
};

// Sessions under <root>/run/user: alice's (1001, no administrator), bob's (1002, administrator), a
// user directory without a socket and one whose socket path holds a plain file of bob's.
class AdministratorSessionBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give sockets to other users";
    }

    // Kept out of SetUp so that tests can first call rerunWithUsers, and so that one of them can
    // check the search before any session exists. The buses are created before giveTo, because a
    // socket must exist before its owner can be changed.
    void makeSessions()
    {
        alice = std::make_unique<PrivateBus>("alice", Common::userSessionBusSocket(1001));
        bob = std::make_unique<PrivateBus>("bob", Common::userSessionBusSocket(1002));
        giveTo(alice->socketPath(), 1001);
        giveTo(bob->socketPath(), 1002);
        fs::create_directories(root("/run/user/1003"));
        const auto plainFile = root.write("run/user/1005/dbus/user_bus_socket", "");
        giveTo(plainFile, 1002);
    }

    // Declared before the buses, so it is destroyed after them and their socket directory outlives
    // them.
    ScratchRoot root;
    std::unique_ptr<PrivateBus> alice;
    std::unique_ptr<PrivateBus> bob;
};

} // namespace

TEST_F(CurrentUserSessionBus, AddressFromTheEnvironmentIsUsedUnchanged)
{
    const auto connection = Common::connectToSessionBus(SessionBusUser::CurrentUser);
    EXPECT_TRUE(isOn(*connection, sessionBus()));
}

TEST_F(CurrentUserSessionBus, WithoutAnAddressTheCurrentUsersSocketUnderTheRootIsUsed)
{
    ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // With no address set, the user is looked up through this name on the system bus. The expected
    // socket is that of uid 100000, whatever uid runs the test.
    StandIn userManager("usermanager-standin", systemBus().address(), "org.kestraneos.usermanager");
    const fs::path socket = root("/run/user/100000/dbus/user_bus_socket");
    ASSERT_EQ(Common::userSessionBusSocket(100000), socket);

    {
        // The bus lives only in this block. The same call is repeated after it, when nothing
        // serves the socket, and must then fail with the path in its message.
        PrivateBus userBus("user-100000", socket);
        const auto connection = Common::connectToSessionBus(SessionBusUser::CurrentUser);
        EXPECT_TRUE(isOn(*connection, userBus));
    }

    const std::string log =
        expectError([] { Common::connectToSessionBus(SessionBusUser::CurrentUser); }, ErrorCode::Internal,
                    "Couldn't create session bus connection using user dbus socket " + unixPath(socket));
    // Searching backwards from position 0 can match only at the start, so this checks that the log
    // begins with the error prefix.
    EXPECT_EQ(log.rfind("[E] ", 0), 0u) << log;
}

TEST_F(CurrentUserSessionBus, UserManagerErrorPassesUnchanged)
{
    ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EXPECT_THROW(Common::connectToSessionBus(SessionBusUser::CurrentUser), sdbus::Error);
}

TEST_F(AdministratorSessionBus, FirstSocketOwnedByAMemberOfTheAdministratorsGroupIsChosen)
{
    // When this returns true the body ends here; the steps below run only when it returns false.
    if (rerunWithUsers(SessionPasswd, SessionGroup))
        return;
    makeSessions();
    PrivateBus elsewhere("dave");
    giveTo(elsewhere.socketPath(), 1004);

    // An address wins only if its socket belongs to an administrator. dave's does, so his bus is
    // used; alice's does not, so the search goes on to run/user and finds bob's. Unusable
    // addresses lead to bob's as well, instead of an error.
    const struct {
        std::string title;
        std::optional<std::string> address;
        const PrivateBus *expected;
    } cases[] = {
        {"no address: the sockets under run/user", std::nullopt, bob.get()},
        {"the address's socket first", elsewhere.address(), &elsewhere},
        {"the address's socket belongs to no administrator", alice->address(), bob.get()},
        {"an address too short to name a path", "unix", bob.get()},
        {"an address that names no socket", unixPath(root / "nothing"), bob.get()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        std::unique_ptr<sdbus::IConnection> connection;
        capturedOutput([&] { connection = Common::connectToSessionBus(SessionBusUser::Administrator); });
        EXPECT_TRUE(isOn(*connection, *c.expected));
    }
}

TEST_F(AdministratorSessionBus, NoAdministratorSocketIsAnError)
{
    if (rerunWithUsers(SessionPasswd, SessionGroup))
        return;
    ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const auto connect = [] { Common::connectToSessionBus(SessionBusUser::Administrator); };
    // First failure: there are no sessions at all yet.
    expectError(connect, ErrorCode::Internal, "Couldn't find administrator dbus socket");

    makeSessions();
    // bob's socket now exists, but PKM_ADMIN_GROUP_NAME replaces the group that counts. He is in
    // neither staff, which has no members, nor wheel, which the table lacks, so the search still
    // finds nobody.
    for (const std::string group : {"staff", "wheel"}) {
        SCOPED_TRACE(group);
        ScopedEnv adminGroup("PKM_ADMIN_GROUP_NAME", group);
        expectError(connect, ErrorCode::Internal, "Couldn't find administrator dbus socket");
    }
}

TEST_F(AdministratorSessionBus, AnAdministratorSocketNobodyListensOnEndsTheSearch)
{
    if (rerunWithUsers(SessionPasswd, SessionGroup))
        return;
    makeSessions();
    const fs::path stale = root("/tmp/stale_socket");
    makeStaleSocket(stale);
    // dave is an administrator, so the stale socket passes the ownership check and is chosen. The
    // failed connection must then be reported, although bob's live socket would have been next.
    giveTo(stale, 1004);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", unixPath(stale));

    const std::string log =
        expectError([] { Common::connectToSessionBus(SessionBusUser::Administrator); }, ErrorCode::Internal,
                    "Couldn't create session bus connection using administrator dbus socket " + unixPath(stale));
    EXPECT_EQ(log.rfind("[E] ", 0), 0u) << log;
}
