/*
 * Checks that a UserFileAccess object gives the calling thread another user's file rights, and
 * only while the object lives. The fixture skips without root and supplies files with a chosen
 * owner, group and mode; canRead then shows which rights are in force. The test bodies run in the
 * child started by rerunWithUsers, where alice and bob exist whatever accounts the machine has.
 */
#include "foundation/UserFileAccess.h"

#include "foundation/tests/ExpectError.h"
#include "foundation/tests/UserDatabase.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using Common::UserFileAccess;
namespace fs = std::filesystem;

namespace {

const std::string AccessPasswd = "root:x:0:0::/root:/bin/sh\n"
                           "alice:x:1001:1001::/home/alice:/bin/sh\n"
                           "bob:x:1002:1002::/home/bob:/bin/sh\n";
// Alice is in staff only through this member list, so reading a staff file needs her supplementary
// groups and not just her primary one.
const std::string AccessGroup = "root:x:0:\nalice:x:1001:\nbob:x:1002:\nstaff:x:50:alice\n";
constexpr uid_t Alice = 1001;
constexpr uid_t Bob = 1002;

// Really opens the file, because access() would answer for the real user id instead of the rights
// now used for opening files.
bool canRead(const fs::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

class UserFileAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act for other users";
        // Other users need search permission on the directory; without it even a file of mode 0644
        // in it would be unreadable for them.
        fs::permissions(dir.path(), fs::perms(0755));
    }

    fs::path file(const std::string &name, uid_t owner, gid_t group, mode_t mode)
    {
        const fs::path path = dir.write(name, name);
        EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
        // Set explicitly after creation, so the process umask has no say in the mode under test.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    TempDir dir;
};

} // namespace

TEST_F(UserFileAccessTest, FilesAreOpenedWithTheUsersRightsOnlyWhileItLasts)
{
    if (rerunWithUsers(AccessPasswd, AccessGroup))
        return;
    // With mode 0640 and group 50, alice reads through the group bits, while bob falls to the bits
    // for others, which are 0.
    const struct {
        std::string name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t user;
        bool readable;
    } cases[] = {
        {"root-private", 0, 0, 0600, Alice, false},        {"root-public", 0, 0, 0644, Alice, true},
        {"own-private", Alice, Alice, 0600, Alice, true},  {"others-private", Bob, Bob, 0600, Alice, false},
        {"staff-shared-member", 0, 50, 0640, Alice, true}, {"staff-shared-stranger", 0, 50, 0640, Bob, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name, c.owner, c.group, c.mode);
        {
            // The inner block ends this object's life before the second canRead, which runs as
            // root again.
            const UserFileAccess access(c.user);
            EXPECT_EQ(canRead(path), c.readable);
        }
        EXPECT_TRUE(canRead(path)) << "root's rights are back";
    }
}

TEST_F(UserFileAccessTest, OtherThreadsKeepTheirOwnRights)
{
    if (rerunWithUsers(AccessPasswd, AccessGroup))
        return;
    const fs::path secret = file("secret", 0, 0, 0600);
    // The two promises fix the order: the worker switches, the main thread reads, then the worker
    // reads. Without them either read could fall outside the time when both sets of rights exist
    // side by side.
    std::promise<void> switched;
    std::promise<void> checked;
    auto worker = std::async(std::launch::async, [&] {
        const UserFileAccess access(Alice);
        switched.set_value();
        checked.get_future().wait();
        return canRead(secret);
    });
    switched.get_future().wait();
    // Must not be a fatal assertion: returning before checked is set would leave the worker
    // waiting, and the future's destructor waiting for the worker.
    EXPECT_TRUE(canRead(secret));
    checked.set_value();
    EXPECT_FALSE(worker.get());
}

TEST_F(UserFileAccessTest, UnknownUserGetsNoRightsAtAll)
{
    if (rerunWithUsers(AccessPasswd, AccessGroup))
        return;
    // Id 4242 is not in AccessPasswd, and the constructor must throw instead of leaving the thread
    // with root's rights.
    expectError([] { UserFileAccess access(4242); }, Common::ErrorCode::Internal,
                "Couldn't take the file access rights of user 4242");
}
