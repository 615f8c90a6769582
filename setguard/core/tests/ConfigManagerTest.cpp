/*
 * Runs ConfigManager against real files in a temporary root, with real owners, links and fifos,
 * and checks both the results and what is left on disk. Each test gets its own root with homes for
 * alice and bob and one installed schema. The manager is built on first use, so a test can prepare
 * files before the list is loaded. Expected errors are caught by errorOf() and compared as code
 * and text, and expected log lines are captured from standard output.
 */
#include "SetguardFixtures.h"
#include "core/ConfigManager.h"
#include "core/Error.h"
#include "types/MiniConfigFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Setguard;
using namespace Setguard::Core;
using Types::Mini::ConfigValue;
using Types::Initiator;
namespace fs = std::filesystem;

namespace {

// The two listed users; 100003, used further down, belongs to nobody.
constexpr UserId Alice = 100001;
constexpr UserId Bob = 100002;

Types::Mini::Config limit(int value, Types::Reason::Value reason = Types::Reason::SetByAdmin)
{
    return {{"limit", ConfigValue(Types::ValueType::Integer, value, reason)}};
}

// A choice is requested as a string and stored as the choice it was checked to be.
Types::Mini::Config mode(const std::string &value, Types::Reason::Value reason,
                         Types::ValueType::Type type = Types::ValueType::String)
{
    return {{"mode", ConfigValue(type, value, reason)}};
}

Types::Mini::Config storedMode(const std::string &value)
{
    // A user's request of type String must be found in the file as Select, so expected file
    // contents are built here and requests with mode().
    return mode(value, Types::Reason::SetByUser, Types::ValueType::Select);
}

struct Owner {
    uid_t uid;
    gid_t gid;
    // The defaulted comparison lets a test check user and group in one EXPECT_EQ.
    friend bool operator==(const Owner &, const Owner &) = default;
};

Owner ownerOf(const fs::path &path)
{
    struct stat status {};
    // lstat() reports on the entry itself, so a link would show its own owner and not that of its
    // target.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_uid, status.st_gid};
}

/// The daemon's folders in a temporary root, users alice and bob with homes of their own, and the
/// schema of org.test.app installed.
class ConfigManagerOnFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // Changing owners needs root; a skip in SetUp() also keeps the test's body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the daemon gives the folders it creates to their users";
        for (const auto &[name, id] : {std::pair{"alice", Alice}, std::pair{"bob", Bob}}) {
            fs::create_directories(home(name));
            // Only the home itself is given to the user, so any other owner found below it was set
            // by the code under test or by the test.
            ASSERT_EQ(::chown(home(name).c_str(), id, id), 0);
        }
        installSchema("org.test.app");
    }

    void installSchema(const std::string &id) { dir.write("usr/share/" + id + "/setguard/configuration.xml", SetguardTest::TestSchema); }
    fs::path home(const std::string &name) const { return dir / "home" / name; }
    fs::path userFile(const std::string &name, const std::string &id = "org.test.app") const
    {
        return home(name) / ".config/setguard" / id / "settings.json";
    }
    fs::path globalFile(const std::string &id = "org.test.app") const { return dir / "var/lib/setguard" / id / "settings.json"; }
    std::string listFile() const { return dir.read("var/lib/setguard/config.txt"); }

    ConfigManager &manager()
    {
        // Created by the first call, because the list of applications is loaded in the
        // constructor: what a test writes before that call is seen, and later edits of the file
        // are not.
        if (!m_manager)
            m_manager = std::make_unique<ConfigManager>(std::make_shared<SetguardTest::TempLayout>(dir),
                                                        std::make_shared<SetguardTest::FixedUsers>(
                                                            std::vector<std::pair<std::string, UserId>>{
                                                                {"alice", Alice}, {"bob", Bob}}));
        return *m_manager;
    }

    /// The code and text of the Error that action throws.
    template <typename Action>
    static std::pair<ErrorCode, std::string> errorOf(Action action)
    {
        // Only Error is caught; an exception of another type leaves and fails the test by itself.
        try {
            action();
        } catch (const Error &e) {
            return {static_cast<ErrorCode>(e.code().value()), e.what()};
        }
        // An action that throws nothing marks the test as failed but lets it go on, so the
        // returned None must not be an expected code.
        ADD_FAILURE() << "no error";
        return {ErrorCode::None, ""};
    }

    // Declared before m_manager and so destroyed after it: the manager never outlives its folders.
    TestSupport::TempDir dir;

private:
    std::unique_ptr<ConfigManager> m_manager;
};

} // namespace

TEST_F(ConfigManagerOnFiles, KeepsTheListInAddingOrderAndRefusesWhatIsNoApplicationId)
{
    for (const std::string id : {"org.a.app", "org.b.app", "org.c.app"})
        installSchema(id);
    EXPECT_TRUE(manager().addApplication("org.a.app"));
    EXPECT_TRUE(manager().addApplication("org.b.app"));
    EXPECT_TRUE(manager().addApplication("org.c.app"));
    // Refused as managed already, the next one for want of an installed schema.
    EXPECT_FALSE(manager().addApplication("org.b.app"));
    EXPECT_FALSE(manager().addApplication("org.no-schema.app"));
    // Used as part of a path, this id would lead out of the daemon's folders; the check on dir /
    // "tmp" below looks for traces of it.
    EXPECT_FALSE(manager().addApplication("../../tmp/x"));
    // A newline within an id would split its entry into two lines of the list file.
    EXPECT_FALSE(manager().addApplication("org.app\n"));
    EXPECT_TRUE(manager().removeApplication("org.b.app"));
    // The first removal took the id out of memory, so the second finds nothing to remove.
    EXPECT_FALSE(manager().removeApplication("org.b.app"));

    // Removing the middle one of three ids must keep the order of the other two.
    EXPECT_EQ(listFile(), "org.a.app\norg.c.app\n");
    EXPECT_EQ(manager().applications(), (std::vector<std::string>{"org.a.app", "org.c.app"}));
    EXPECT_FALSE(fs::exists(dir / "tmp")) << "nothing is built from the refused id";

    // A new manager reads the list back from its file.
    const ConfigManager again(std::make_shared<SetguardTest::TempLayout>(dir),
                              std::make_shared<SetguardTest::FixedUsers>(
                                  std::vector<std::pair<std::string, UserId>>{{"alice", Alice}}));
    EXPECT_EQ(again.applications(), (std::vector<std::string>{"org.a.app", "org.c.app"}));
}

TEST_F(ConfigManagerOnFiles, AnApplicationMissingFromAnEditedListFileIsKeptWithItsValues)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    manager().changeConfiguration("org.test.app", limit(3), Initiator::Admin, AllUsers);
    // Edits the file behind the running manager, which still has org.test.app in memory. The
    // removal then finds no line to erase and must report failure.
    dir.write("var/lib/setguard/config.txt", "org.other.app\n");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager().removeApplication("org.test.app"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[W] Failed to remove managed application 'org.test.app'\n");
    // Neither the entry in memory nor the stored values may go when the removal reports false.
    EXPECT_TRUE(manager().isManaged("org.test.app"));
    EXPECT_TRUE(fs::exists(globalFile()));
    EXPECT_TRUE(fs::exists(userFile("alice")));
}

TEST_F(ConfigManagerOnFiles, RefusesUnmanagedApplicationsAndInvalidUsersBeforeAnything)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    // The cases cover an unmanaged application with a valid user, the id 0, an id that is negative
    // as a signed number, and one without a user. Since 2147483648 is 2 to the power of 31, its
    // signed text is -2147483648.
    const struct {
        std::string id;
        std::optional<UserId> user;
        ErrorCode code;
        std::string text;
    } cases[] = {
        {"org.other.app", Alice, ErrorCode::NotConfigurable, "Application 'org.other.app' does not support configuration"},
        {"org.test.app", 0, ErrorCode::InvalidUserId, "Invalid userId: 0"},
        {"org.test.app", 2147483648u, ErrorCode::InvalidUserId, "Invalid userId: -2147483648"},
        {"org.test.app", 100003, ErrorCode::InvalidUserId, "User with id=100003 does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The change is empty, so the error must come from checking the application and the user,
        // not from checking values.
        EXPECT_EQ(errorOf([&] { manager().changeConfiguration(c.id, {}, Initiator::Admin, c.user); }),
                  std::pair(c.code, c.text));
        EXPECT_EQ(errorOf([&] { manager().getConfiguration(c.id, c.user); }), std::pair(c.code, c.text));
    }
    // An empty change of a managed application touches nothing, not even the schema.
    fs::remove_all(dir / "usr/share/org.test.app");
    // The schema has just been deleted, so this call passes only if an empty change returns before
    // reading it.
    manager().changeConfiguration("org.test.app", {}, Initiator::User, Alice);
    EXPECT_FALSE(fs::exists(dir / "var/lib/setguard/org.test.app"));
}

TEST_F(ConfigManagerOnFiles, AdministratorsChangeForAllUsersReachesTheGlobalFileAndEveryUser)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    // Made by root in advance, so bob's .config exists before the change while alice's has to be
    // created; the ownership checks below compare the two.
    fs::create_directories(home("bob") / ".config");
    manager().changeConfiguration("org.test.app", mode("b", Types::Reason::SetByUser), Initiator::User, Bob);

    manager().changeConfiguration("org.test.app", limit(7), Initiator::Admin, AllUsers);

    EXPECT_EQ(Types::Mini::readConfig(globalFile()), limit(7));
    // An administrator's change of "limit" must leave bob's own choice of "mode" in his file.
    EXPECT_EQ(Types::Mini::readConfig(userFile("bob")), storedMode("b"));
    // An empty configuration also results from a missing file; the ownerOf() check on alice's file
    // below proves that it was created.
    EXPECT_EQ(Types::Mini::readConfig(userFile("alice")), Types::Mini::Config{});
    // All three directories on the way were missing, and each must belong to alice, not only the
    // deepest one.
    for (const fs::path &created : {home("alice") / ".config", home("alice") / ".config/setguard",
                                    home("alice") / ".config/setguard/org.test.app"})
        EXPECT_EQ(ownerOf(created), (Owner{Alice, Alice})) << created;
    EXPECT_EQ(ownerOf(home("bob") / ".config"), (Owner{0, 0})) << "an existing folder keeps its owner";
    // The file inside alice's directories stays with root, because only created directories are
    // given away.
    EXPECT_EQ(ownerOf(userFile("alice")), (Owner{0, 0}));
    EXPECT_EQ(ownerOf(globalFile()), (Owner{0, 0}));

    // The user's value is in force for that user; the global view has the schema's default.
    const auto forBob = manager().getConfiguration("org.test.app", Bob);
    const auto global = manager().getConfiguration("org.test.app", AllUsers);
    EXPECT_EQ(std::get<Types::Managed::SelectBase<std::string>>(forBob.at("mode").value()).value, "b");
    // "a" is the schema's default: bob's "b" must not show in the view for all users.
    EXPECT_EQ(std::get<Types::Managed::SelectBase<std::string>>(global.at("mode").value()).value, "a");
    EXPECT_EQ(std::get<Types::Managed::ConfigValueBase<int>>(global.at("limit").value()).value, 7);
}

TEST_F(ConfigManagerOnFiles, ApplicationsChangeGoesToTheCurrentUserOnlyAndIsValidated)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    // No user id is passed, and the change is expected in alice's file.
    manager().changeConfiguration("org.test.app", mode("b", Types::Reason::SetByUser), Initiator::User);

    EXPECT_EQ(Types::Mini::readConfig(userFile("alice")), storedMode("b"));
    // A change by the application must not reach the global settings.
    EXPECT_FALSE(fs::exists(globalFile()));
    const auto [code, text] =
        errorOf([&] { manager().changeConfiguration("org.test.app", limit(1, Types::Reason::SetByUser), Initiator::User); });
    // The same key "limit" is accepted from an administrator in the other tests, so it is the
    // initiator that makes it forbidden.
    EXPECT_EQ(code, ErrorCode::Forbidden);
    // Only the beginning is compared; the rest is the validator's own text.
    EXPECT_TRUE(text.starts_with("Failed to validate configuration for application 'org.test.app': ")) << text;
}

TEST_F(ConfigManagerOnFiles, ALinkPlantedBelowAHomeFailsTheChangeWithNothingWrittenOrReadThere)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    // Bob's folder holds a settings file that alice's links would lead to.
    dir.write("home/bob/.config/setguard/org.test.app/settings.json", "{}");
    // Copied into a variable of its own because both a link target and the time checks below use
    // it.
    const auto bobsFile = userFile("bob");
    const struct {
        std::string name;
        std::function<void()> plant;
    } cases[] = {
        {"linked .config", [&] { fs::create_directory_symlink(home("bob") / ".config", home("alice") / ".config"); }},
        {"linked settings file",
         [&] {
             // The folders are real here and only the last component is a link, so the walk
             // succeeds and the file operations have to refuse it.
             fs::create_directories(userFile("alice").parent_path());
             fs::create_symlink(bobsFile, userFile("alice"));
         }},
        {"fifo as settings file",
         [&] {
             fs::create_directories(userFile("alice").parent_path());
             // An ASSERT inside a lambda leaves only the lambda; the loop goes on after a failure
             // here. A plain open of this fifo for reading would block, so the test also shows
             // that the daemon does not hang.
             ASSERT_EQ(::mkfifo(userFile("alice").c_str(), 0600), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before planted. A link is removed itself, without touching bob's
        // folder behind it.
        fs::remove_all(home("alice") / ".config");
        c.plant();
        // Writing "{}" again would leave the same content, so the time of the last write is
        // compared as well.
        const auto before = fs::last_write_time(bobsFile);

        EXPECT_EQ(errorOf([&] { manager().changeConfiguration("org.test.app", mode("a", Types::Reason::SetByUser), Initiator::User, Alice); }).first,
                  ErrorCode::Internal);
        // Reading must fail too, instead of showing alice the values in bob's file.
        EXPECT_EQ(errorOf([&] { manager().getConfiguration("org.test.app", Alice); }).first, ErrorCode::Internal);
        EXPECT_EQ(dir.read("home/bob/.config/setguard/org.test.app/settings.json"), "{}");
        EXPECT_EQ(fs::last_write_time(bobsFile), before);
    }
}

TEST_F(ConfigManagerOnFiles, AHomeThatFailsIsLoggedAndSkippedWhileEveryOtherHomeIsServed)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    // A folder of no listed user, which alice's planted link leads to.
    dir.write("elsewhere/org.test.app/settings.json", "{}");
    const struct {
        // In the first case the walk stops at a link in place of a folder; in the second the way
        // is fine but the file holds a lone "{", which does not parse.
        std::string name;
        std::function<void()> plant;
    } cases[] = {
        {"linked setguard folder",
         [&] {
             fs::create_directories(home("alice") / ".config");
             fs::create_directory_symlink(dir / "elsewhere", home("alice") / ".config/setguard");
         }},
        {"broken settings file", [&] { dir.write("home/alice/.config/setguard/org.test.app/settings.json", "{"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home("alice") / ".config");
        // Without this, bob's file from the first case would satisfy the check in the second one.
        fs::remove(userFile("bob"));
        c.plant();

        testing::internal::CaptureStdout();
        // The call must not throw: for a change to all users, a home that fails is logged and
        // skipped.
        manager().changeConfiguration("org.test.app", limit(7), Initiator::Admin, AllUsers);
        const std::string log = testing::internal::GetCapturedStdout();

        EXPECT_EQ(Types::Mini::readConfig(globalFile()), limit(7));
        // alice stands before bob in the fixture's list, so bob's file shows that the work went on
        // after her failure.
        EXPECT_TRUE(fs::exists(userFile("bob"))) << "the next home is still served";
        EXPECT_TRUE(log.starts_with("[E] Skipping the home of user 'alice' (" + userFile("alice").string() +
                                    ") for application 'org.test.app': "))
            << log;
    }
    EXPECT_EQ(dir.read("elsewhere/org.test.app/settings.json"), "{}");

    // Removal leaves the link's target alone and still cleans every other home.
    fs::remove_all(home("alice") / ".config");
    // The last case left a broken file in alice's home; the link is planted anew, since a plain
    // file there would simply be deleted.
    fs::create_directories(home("alice") / ".config");
    fs::create_directory_symlink(dir / "elsewhere", home("alice") / ".config/setguard");
    testing::internal::CaptureStdout();
    // The result is true although alice's home failed: the application has left the list, and her
    // home is only logged.
    EXPECT_TRUE(manager().removeApplication("org.test.app"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.starts_with("[E] Failed to remove the settings of user 'alice' (" + userFile("alice").string() +
                                ") for application 'org.test.app': "))
        << log;
    EXPECT_EQ(dir.read("elsewhere/org.test.app/settings.json"), "{}");
    EXPECT_FALSE(fs::exists(userFile("bob")));
    // The global file is deleted after the users' files, so this also shows that alice's failure
    // did not end the cleaning early.
    EXPECT_FALSE(fs::exists(globalFile()));
    EXPECT_EQ(listFile(), "");
}

TEST_F(ConfigManagerOnFiles, RemovalDeletesTheStoredValuesOfEveryUserAndKeepsFolders)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    manager().changeConfiguration("org.test.app", limit(3), Initiator::Admin, AllUsers);
    // A precondition: without the file, its absence after the removal would prove nothing.
    ASSERT_TRUE(fs::exists(userFile("bob")));

    EXPECT_TRUE(manager().removeApplication("org.test.app"));

    EXPECT_FALSE(fs::exists(globalFile()));
    EXPECT_FALSE(fs::exists(userFile("alice")));
    EXPECT_FALSE(fs::exists(userFile("bob")));
    // Only the settings file goes; the folder that held it must remain.
    EXPECT_TRUE(fs::exists(userFile("bob").parent_path()));
    EXPECT_EQ(listFile(), "");
}

TEST_F(ConfigManagerOnFiles, ReplacingAFileKeepsItsOwnerAndModeAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE(manager().addApplication("org.test.app"));
    manager().changeConfiguration("org.test.app", mode("a", Types::Reason::SetByUser), Initiator::User, Alice);
    // The file was created by root. Another owner and the mode 0640 make it differ from what a new
    // file would get, so a replacement that forgot to copy them would be noticed.
    ASSERT_EQ(::chown(userFile("alice").c_str(), Alice, Alice), 0);
    fs::permissions(userFile("alice"), fs::perms(0640));

    // This second change finds an existing file and so takes the branch of replace() that copies
    // owner and mode to the temporary file.
    manager().changeConfiguration("org.test.app", mode("b", Types::Reason::SetByUser), Initiator::User, Alice);

    EXPECT_EQ(ownerOf(userFile("alice")), (Owner{Alice, Alice}));
    EXPECT_EQ(fs::status(userFile("alice")).permissions(), fs::perms(0640));
    EXPECT_EQ(Types::Mini::readConfig(userFile("alice")), storedMode("b"));
    // Counts the entries of the folder; temporary files start with a dot but are listed as well,
    // so 1 means that settings.json is alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(userFile("alice").parent_path()), fs::directory_iterator()), 1);
}
