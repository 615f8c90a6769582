/*
 * Checks user, group and file owner lookups against fixed account text instead of the machine's
 * own accounts. Each test hands UsersPasswd and UsersGroup to rerunWithUsers and returns at once
 * in the parent; its assertions run in the child process, where the lookups see that text. Results
 * are flattened by the two describe overloads, so one string comparison covers ids, names and
 * group order. Log output is mostly compared too, which makes the exact message text part of the
 * tested behaviour.
 */
#include "foundation/SystemUsers.h"

#include "foundation/tests/ExpectError.h"
#include "foundation/tests/UserDatabase.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace Common;
using TestSupport::capturedOutput;
using TestSupport::rerunWithUsers;
using TestSupport::ScopedEnv;

namespace {

// carol's primary group 4444 is missing from the group database.
const std::string UsersPasswd = "root:x:0:0::/root:/bin/sh\n"
                           "alice:x:1001:1001::/home/alice:/bin/sh\n"
                           "bob:x:1002:100::/home/bob:/bin/sh\n"
                           "carol:x:1003:4444::/home/carol:/bin/sh\n";
// Membership comes from two places here: alice is listed under users but has 1001 only as her
// primary group, while bob has 100 as his primary group and is not listed under it. A lookup that
// read only one of the two sources would lose a group.
const std::string UsersGroup = "root:x:0:\n"
                          "alice:x:1001:\n"
                          "users:x:100:alice\n"
                          "staff:x:50:carol,bob\n"
                          "kestrane-system:x:900:bob\n";

// The groups are printed in the order they are stored, so a change of order fails a test. A user
// with id 5, name x and no groups gives "5 x [ ]".
std::string describe(const std::optional<SystemUser> &user)
{
    if (!user)
        return "none";
    std::string text = std::to_string(user->id) + " " + user->name + " [";
    for (const auto &group : user->groups)
        text += " " + std::to_string(group.id) + ":" + group.name;
    return text + " ]";
}

std::string describe(const std::optional<SystemGroup> &group)
{
    return group ? std::to_string(group->id) + ":" + group->name : "none";
}

} // namespace

TEST(SystemUsers, UsersCarryEveryGroupTheyBelongToThatTheGroupDatabaseKnows)
{
    if (rerunWithUsers(UsersPasswd, UsersGroup))
        return;
    // The expected groups rise by id, not by their order in the group text: bob gets 50, 100, 900
    // although users (100) stands before staff (50). Carol's unknown primary group costs her only
    // that one entry and a warning; she is still found.
    const struct {
        uint32_t id;
        std::string user;
        std::string log;
    } cases[] = {
        {0, "0 root [ 0:root ]", ""},
        {1001, "1001 alice [ 100:users 1001:alice ]", ""},
        {1002, "1002 bob [ 50:staff 100:users 900:kestrane-system ]", ""},
        {1003, "1003 carol [ 50:staff ]", "[W] Couldn't get info about group by id (id=4444)\n"},
        {5555, "none", "[W] Couldn't get info about user by id (id=5555)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Declared outside the lambda so that a single lookup supplies both the log text and the
        // user to compare.
        std::optional<SystemUser> user;
        EXPECT_EQ(capturedOutput([&] { user = userById(c.id); }), c.log);
        EXPECT_EQ(describe(user), c.user);
    }
}

TEST(SystemUsers, GroupsAreFoundByIdOrByName)
{
    if (rerunWithUsers(UsersPasswd, UsersGroup))
        return;
    std::optional<SystemGroup> group;
    EXPECT_EQ(capturedOutput([&] { group = groupById(900); }), "");
    EXPECT_EQ(describe(group), "900:kestrane-system");
    EXPECT_EQ(capturedOutput([&] { group = groupByName("staff"); }), "");
    EXPECT_EQ(describe(group), "50:staff");
    // The variable still holds staff from the lookup before, so "none" also shows that a miss
    // replaces the old value.
    EXPECT_EQ(capturedOutput([&] { group = groupById(4444); }), "[W] Couldn't get info about group by id (id=4444)\n");
    EXPECT_EQ(describe(group), "none");
    EXPECT_EQ(capturedOutput([&] { group = groupByName("wheel"); }),
              "[W] Couldn't get info about group by name (name=wheel)\n");
    EXPECT_EQ(describe(group), "none");
}

TEST(SystemUsers, RootUserAndAdministratorGroupFollowTheEnvironment)
{
    if (rerunWithUsers(UsersPasswd, UsersGroup))
        return;
    // A value that is no user id falls back to user 0 with a warning. 4294967296 is one more than
    // a uint32_t can hold and would wrap to 0, so there only the warning tells a refusal from a
    // wrapped number. An empty value counts as invalid, not as unset, and a leading space is not
    // skipped.
    const struct {
        std::optional<std::string> rootId;
        std::string root;
        std::string log;
    } rootCases[] = {
        {std::nullopt, "0 root [ 0:root ]", ""},
        {"1001", "1001 alice [ 100:users 1001:alice ]", ""},
        {"letters", "0 root [ 0:root ]",
         "[W] The PKM_ROOT_USER_ID environment variable contains the invalid user id: letters\n"},
        {"", "0 root [ 0:root ]", "[W] The PKM_ROOT_USER_ID environment variable contains the invalid user id: \n"},
        {" 1001", "0 root [ 0:root ]",
         "[W] The PKM_ROOT_USER_ID environment variable contains the invalid user id:  1001\n"},
        {"4294967296", "0 root [ 0:root ]",
         "[W] The PKM_ROOT_USER_ID environment variable contains the invalid user id: 4294967296\n"},
    };
    for (const auto &c : rootCases) {
        SCOPED_TRACE(c.rootId.value_or("unset"));
        // Must stay in scope until rootUser has run, and ends with the pass so that the next case
        // starts afresh.
        ScopedEnv env("PKM_ROOT_USER_ID", c.rootId);
        std::optional<SystemUser> user;
        EXPECT_EQ(capturedOutput([&] { user = rootUser(); }), c.log);
        EXPECT_EQ(describe(user), c.root);
    }

    // Unlike the root user id, a group name that is empty or unknown does not fall back to the
    // default: the result is no group.
    const struct {
        std::optional<std::string> groupName;
        std::string group;
    } groupCases[] = {
        {std::nullopt, "900:kestrane-system"},
        {"staff", "50:staff"},
        {"", "none"},
        {"wheel", "none"},
    };
    for (const auto &c : groupCases) {
        SCOPED_TRACE(c.groupName.value_or("unset"));
        ScopedEnv env("PKM_ADMIN_GROUP_NAME", c.groupName);
        std::optional<SystemGroup> group;
        // The captured text is dropped here; only the group found is compared.
        capturedOutput([&] { group = administratorGroup(); });
        EXPECT_EQ(describe(group), c.group);
    }
}

TEST(SystemUsers, FileOwnerFollowsLinksAndIsEmptyForAMissingFile)
{
    // Has to come before the rerun: a child that skipped the test would not report one passed
    // test, and the parent's check of its output would fail.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    if (rerunWithUsers(UsersPasswd, UsersGroup))
        return;
    TestSupport::TempDir dir;
    const auto file = dir.write("owned", "");
    ASSERT_EQ(::chown(file.c_str(), 1002, 100), 0);
    // The link is created by root and belongs to root, so finding bob through it shows that the
    // owner is taken from the target.
    std::filesystem::create_symlink(file, dir / "link");

    EXPECT_EQ(describe(fileOwner(file)), "1002 bob [ 50:staff 100:users 900:kestrane-system ]");
    EXPECT_EQ(describe(fileOwner(dir / "link")), "1002 bob [ 50:staff 100:users 900:kestrane-system ]");
    std::optional<SystemUser> owner;
    EXPECT_EQ(capturedOutput([&] { owner = fileOwner(dir / "missing"); }),
              "[I] Couldn't get information about the " + (dir / "missing").string() + " file\n");
    EXPECT_EQ(describe(owner), "none");
}
