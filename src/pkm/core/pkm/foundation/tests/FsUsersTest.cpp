/*
 * Checks which home directories usersHomeDirectories returns for a made-up user database. The call
 * is registered under a name with NssWrapperChild and run in a child under that same name, and its
 * result comes back as text for the tests to compare. ScratchRoot holds both the database files
 * and the home directories.
 */
#include "foundation/Error.h"
#include "foundation/Fs.h"

#include "support/NssWrapperChild.h"
#include "support/ScratchRoot.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using TestSupport::NssWrapperChild;
using TestSupport::ScratchRoot;

namespace {

// One line per home directory, or the error's code and text.
[[maybe_unused]] const bool kListsHomes = NssWrapperChild::define("list users' homes", [] {
    std::string answer;
    try {
        for (const auto &home : Common::Fs::usersHomeDirectories())
            answer += home.string() + "\n";
    } catch (const Common::Error &e) {
        // Only text comes back from the child, so an exception has to be turned into a line here.
        answer = "error " + std::to_string(e.code().value()) + ": " + e.what() + "\n";
    }
    return answer;
});

// Runs usersHomeDirectories in a child that sees only the given group database.
std::string homesSeenWith(const ScratchRoot &root, const std::string &groupFile)
{
    // The users are the same in every test; only the group file and the existing homes vary.
    const fs::path passwd = root.write("nss/passwd", "alice:x:1001:100::/home/alice:/bin/sh\n"
                                                     "bob:x:1002:100::/home/bob:/bin/sh\n"
                                                     "carol:x:1003:100::/home/carol:/bin/sh\n");
    const fs::path group = root.write("nss/group", groupFile);
    return NssWrapperChild::run("list users' homes", passwd, group);
}

} // namespace

TEST(FsUsersHomeDirectories, MembersWithAHomeUnderTheRootInGroupOrder)
{
    ScratchRoot root;
    fs::create_directories(root("/home/carol"));
    fs::create_directories(root("/home/alice"));
    // Bob is a member but has no directory under the root, so he is left out.
    EXPECT_EQ(homesSeenWith(root, "root:x:0:\nusers:x:100:carol,bob,alice\n"),
              root("/home/carol").string() + "\n" + root("/home/alice").string() + "\n");
}

TEST(FsUsersHomeDirectories, GroupWithoutMembersGivesNoHomes)
{
    ScratchRoot root;
    fs::create_directories(root("/home/alice"));
    // Alice has 100 as her primary group and her home exists, yet only the member list counts.
    EXPECT_EQ(homesSeenWith(root, "users:x:100:\n"), "");
}

TEST(FsUsersHomeDirectories, MissingGroupIsAnInternalError)
{
    ScratchRoot root;
    EXPECT_EQ(homesSeenWith(root, "root:x:0:\nwheel:x:10:alice\n"),
              "error 2: Couldn't retrieve information about 'users' group\n");
}
