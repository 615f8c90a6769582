/*
 * Runs the steps that delete a removed package's directories, move directories to a new developer
 * key and generate a seald resource, each on a scratch tree. The first two depend on the system's
 * users, so their bodies are registered by name during static initialisation and later run in a
 * child through runAsUsers, which supplies the passwd and group files. The child's answer is text,
 * mostly the step's log, and the parent then inspects the tree. The seald step needs no users and
 * runs in the test process.
 */
#include "configuration/Configuration.h"
#include "controller/GenerateSealdResource.h"
#include "controller/MoveFilesWithOldSKID.h"
#include "controller/RemovePackageSpecificDirectories.h"
#include "database/DatabasePathResolver.h"

#include "foundation/tests/ExpectError.h"
#include "controller/tests/StepFixtures.h"
#include "database/tests/TreeSnapshot.h"
#include "support/NssWrapperChild.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using Core::PKM::PackageRecord;
using Core::PKM::Parameters;
using TestSupport::capturedOutput;
using TestSupport::FactsPackage;
using TestSupport::FixedDeveloperMode;
using TestSupport::NssWrapperChild;
using TestSupport::ScratchRoot;
using TestSupport::treeSnapshot;

namespace {

// The removal cases change at most one key of this record. Its id leads to paths such as
// .softhsm/tokens/ru.example.notes, its organisation and application to paths such as
// .config/ru.example/notes. It has to stay above kRemovalParts, whose initialiser already reads
// it.
const PackageRecord kNotes = {{"general.id", "ru.example.notes"}, {"general.version", "1.0"},
                              {"general.orgname", "ru.example"},  {"general.appname", "notes"},
                              {"certificate.id", "KEY1"},         {"certificate.subgroup", "regular"}};

// Works on its own copy, so kNotes stays whole for the next case.
PackageRecord without(PackageRecord record, const std::string &key)
{
    record.erase(key);
    return record;
}

// Overwrites an existing value or adds the key, again on a copy.
PackageRecord with(PackageRecord record, const std::string &key, const std::string &value)
{
    record[key] = value;
    return record;
}

// Each removal case runs the step in a child that sees the test's users; its answer is how often
// developer mode was asked, then the step's log.
struct RemovalCase {
    // Forms the end of the part's name. The test selects the case by the same text, so both tables
    // have to change together.
    std::string name;
    PackageRecord record;
    bool keepUserData = false;
    bool developerMode = false;
};

const std::vector<RemovalCase> &removalCases()
{
    // Being static, the vector lives until the process ends. The registered parts keep references
    // to its elements and run long after the registration loop is over.
    static const std::vector<RemovalCase> cases = {
        {"whole record", kNotes},
        {"kept user data in developer mode", kNotes, true, true},
        {"kept user data outside developer mode", kNotes, true, false},
        {"no organisation", without(kNotes, "general.orgname")},
        {"empty application", with(kNotes, "general.appname", "")},
        {"no id", without(kNotes, "general.id")},
        {"organisation leading out", with(kNotes, "general.orgname", "..")},
    };
    return cases;
}

// The variable exists for the sake of its initialiser, which registers one part per case before a
// test can ask for it.
[[maybe_unused]] const bool kRemovalParts = [] {
    for (const auto &c : removalCases())
        NssWrapperChild::define("remove directories: " + c.name, [&c] {
            // Answers the question about developer mode with the case's value and counts how often
            // it was asked.
            FixedDeveloperMode developerMode(c.developerMode);
            Core::PKM::RemovePackageSpecificDirectories step(developerMode);
            const std::string log =
                capturedOutput([&] { step.run(c.record, Parameters().withKeepUserData(c.keepUserData)); });
            // The count comes first, so a silent run that asked once answers "asked=1\n". This
            // shows that the step asks only if user data is to be kept.
            return "asked=" + std::to_string(developerMode.asked) + "\n" + log;
        });
    return true;
}();

// The post-upgrade step for a package whose developer moved from OLDKEY to NEWKEY.
std::string rotate(const FactsPackage::Facts &facts)
{
    Core::PKM::MoveFilesWithOldSKID step;
    return capturedOutput([&] { step.run(FactsPackage::make(facts)); });
}

// The directories to move are those of OLDKEY, the last entry of the history; OLDEST, further
// back, must be left alone.
[[maybe_unused]] const bool kRotates = NssWrapperChild::define("rotate keys", [] {
    return rotate({.keyId = "NEWKEY", .prevKeyIds = {"OLDEST", "OLDKEY"}});
});
// Here the current key equals the last one in the history, so there is nothing to rotate, and the
// step reports an error.
[[maybe_unused]] const bool kRotatesBogus = NssWrapperChild::define("rotate to the same key", [] {
    return rotate({.keyId = "OLDKEY", .prevKeyIds = {"OLDEST", "OLDKEY"}});
});
[[maybe_unused]] const bool kRotatesWithoutOrganisation = NssWrapperChild::define("rotate without organisation", [] {
    return rotate({.keyId = "NEWKEY", .prevKeyIds = {"OLDKEY"}, .orgname = std::nullopt});
});

// Serves both user-dependent steps; the aliases below give each its own suite name. The files are
// created and checked in the parent, while the step itself works in the child on the same root.
class UsersRoot : public testing::Test {
protected:
    void create(const std::vector<std::string> &paths) const { TestSupport::createEntries(root.path(), paths); }

    bool present(const std::string &path) const { return TestSupport::entryPresent(root.path(), path); }

    // Runs a registered part with alice and bob as accounts. Both always have 100 as their primary
    // group, and members only fills the member list of that group: an empty string gives
    // "users:x:100:", an entry that lists nobody. The tests rely on the steps then finding no
    // users, although the accounts still exist.
    std::string runAsUsers(const std::string &part, const std::string &members = "alice,bob") const
    {
        const fs::path passwd = root.write("nss/passwd", "alice:x:1001:100::/home/alice:/bin/sh\n"
                                                         "bob:x:1002:100::/home/bob:/bin/sh\n");
        const fs::path group = root.write("nss/group", "users:x:100:" + members + "\n");
        return NssWrapperChild::run(part, passwd, group);
    }

    ScratchRoot root;
};

using RemovePackageSpecificDirectoriesStep = UsersRoot;
using MoveFilesWithOldSKIDStep = UsersRoot;

} // namespace

TEST_F(RemovePackageSpecificDirectoriesStep, DeletesTheRowsTheRecordNamesForEveryUser)
{
    // Rows that depend on general.id alone. They must go even if the organisation is missing or
    // unusable.
    const std::vector<std::string> byId = {"/home/alice/.softhsm/tokens/ru.example.notes/",
                                           "/home/bob/.softhsm/tokens/ru.example.notes/",
                                           "/home/sstore/alice/ru.example.notes/", "/home/sstore/bob/ru.example.notes"};
    // Rows built from organisation and application. They need both values: an empty application
    // must not turn .config/ru.example/notes into the directory of the whole organisation.
    const std::vector<std::string> byName = {"/home/alice/.local/share/ru.example/notes/",
                                             "/home/alice/.config/ru.example/notes/",
                                             "/home/alice/.cache/ru.example/notes/",
                                             "/home/bob/.local/share/ru.example/notes/",
                                             "/home/bob/.config/ru.example/notes/",
                                             "/home/bob/.cache/ru.example/notes/",
                                             "/srv/shared/ru.example/notes/"};
    // Near misses that must survive every case: the id directly below sstore with no user in
    // between, another token, another application of the same organisation, and the home of carol,
    // who is in neither account file.
    const std::vector<std::string> others = {"/home/sstore/ru.example.notes/", "/home/alice/.softhsm/tokens/other/",
                                             "/home/alice/.config/ru.example/tasks/", "/srv/shared/ru.example/tasks/",
                                             "/home/carol/.config/ru.example/notes/"};
    // Keeping user data takes effect only in developer mode: outside it the step asks once and
    // deletes everything all the same. An organisation of ".." is reported and ignored, which
    // spares the rows by name but does not stop the deletion by id.
    const struct {
        std::string name;
        std::string members;
        bool deletesById;
        bool deletesByName;
        std::string answer;
    } cases[] = {
        {"whole record", "alice,bob", true, true, "asked=0\n"},
        {"kept user data in developer mode", "alice,bob", false, false, "asked=1\n"},
        {"kept user data outside developer mode", "alice,bob", true, true, "asked=1\n"},
        {"no organisation", "alice,bob", true, false, "asked=0\n"},
        {"empty application", "alice,bob", true, false, "asked=0\n"},
        {"no id", "alice,bob", false, true, "asked=0\n"},
        {"organisation leading out", "alice,bob", true, false,
         "asked=0\n[W] Ignoring general.orgname of the removed package, it is no directory name: \"..\"\n"},
        {"whole record", "", true, true, "asked=0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " with users " + c.members);
        // The previous case has deleted part of the tree, so each case starts again from the
        // complete set.
        fs::remove_all(root("/home"));
        fs::remove_all(root("/srv"));
        for (const auto *paths : {&byId, &byName, &others})
            create(*paths);

        EXPECT_EQ(runAsUsers("remove directories: " + c.name, c.members), c.answer);

        // Without users only the system-wide rows can be deleted.
        const auto expectDeleted = [&](const std::string &path, bool deletes, bool inHome) {
            // For the whole record without members, /srv/shared/ru.example/notes has inHome false
            // and must be gone, while /home/alice/.config/ru.example/notes has inHome true and
            // must still be there.
            EXPECT_EQ(present(path), !(deletes && (!inHome || !c.members.empty()))) << path;
        };
        // The rows below /home/sstore count as system-wide in spite of their prefix:
        // /home/sstore/alice/ru.example.notes is deleted even if the group lists nobody.
        for (const auto &path : byId)
            expectDeleted(path, c.deletesById, !path.starts_with("/home/sstore/"));
        for (const auto &path : byName)
            expectDeleted(path, c.deletesByName, path.starts_with("/home/"));
        for (const auto &path : others)
            EXPECT_TRUE(present(path)) << path;
    }
}

TEST_F(RemovePackageSpecificDirectoriesStep, UsersLinksAreRemovedAsLinksAndNeverFollowed)
{
    // The names below /victim are those a followed link would lead to. With
    // .local/share/ru.example pointing at /victim, the row .local/share/ru.example/notes would end
    // at /victim/notes, and sstore/alice would lead to /victim/ru.example.notes.
    create({"/victim/notes/secret", "/victim/ru.example.notes/secret", "/home/alice/.cache/ru.example/notes/x"});
    fs::create_directories(root("/home/alice/.softhsm/tokens"));
    fs::create_directories(root("/home/sstore"));
    fs::create_directories(root("/home/alice/.local/share"));
    // The links stand at different depths: a directory above the organisation, the organisation
    // itself, the final directory, the user's directory in sstore, and an entry inside a real
    // directory that is deleted recursively.
    fs::create_symlink(root("/victim"), root("/home/alice/.config"));
    fs::create_symlink(root("/victim"), root("/home/alice/.local/share/ru.example"));
    fs::create_symlink(root("/victim/ru.example.notes"), root("/home/alice/.softhsm/tokens/ru.example.notes"));
    fs::create_symlink(root("/victim"), root("/home/sstore/alice"));
    fs::create_symlink(root("/victim"), root("/home/alice/.cache/ru.example/notes/link"));
    // Taken after the links are in place and before the step runs, so a difference afterwards can
    // only come from the step.
    const auto before = treeSnapshot(root("/victim"));

    const std::string answer = runAsUsers("remove directories: whole record", "alice");

    EXPECT_EQ(treeSnapshot(root("/victim")), before);
    // A link in the place of the final directory is itself deleted, unlike a link higher up in the
    // path.
    EXPECT_FALSE(present("/home/alice/.softhsm/tokens/ru.example.notes"));
    EXPECT_FALSE(present("/home/alice/.cache/ru.example/notes"));
    // Since .config is a link, the row below it cannot be reached without following it; the step
    // warns and goes on to the other rows.
    EXPECT_NE(answer.find("[W] Couldn't remove package specific directory: \"" +
                          root("/home/alice/.config/ru.example/notes").string() + "\"\n"),
              std::string::npos)
        << answer;
}

TEST_F(MoveFilesWithOldSKIDStep, MovesTheMostRecentKeysDirectoriesForEveryUser)
{
    // Only bob's cache has directories for both keys. The other OLDKEY directories are free to
    // move, and alice's OLDEST directory belongs to a key that is not the most recent one.
    create({"/home/alice/.cache/ru.example/OLDKEY/common/a", "/home/alice/.config/ru.example/OLDKEY/common/a",
            "/home/bob/.local/share/ru.example/OLDKEY/common/b", "/home/bob/.cache/ru.example/OLDKEY/common/old",
            "/home/bob/.cache/ru.example/NEWKEY/common/new", "/home/alice/.cache/ru.example/OLDEST/common/oldest",
            "/srv/shared/ru.example/OLDKEY/common/s", "/usr/share/common/ru.example/OLDKEY/u"});

    const std::string log = runAsUsers("rotate keys");

    for (const char *moved :
         {"/home/alice/.cache/ru.example/NEWKEY/common/a", "/home/alice/.config/ru.example/NEWKEY/common/a",
          "/home/bob/.local/share/ru.example/NEWKEY/common/b", "/srv/shared/ru.example/NEWKEY/common/s"})
        EXPECT_TRUE(present(moved)) << moved;
    EXPECT_FALSE(present("/usr/share/common/ru.example/OLDKEY"));
    // Both of bob's cache directories stay: neither may overwrite the other.
    EXPECT_TRUE(present("/home/bob/.cache/ru.example/OLDKEY/common/old"));
    EXPECT_TRUE(present("/home/bob/.cache/ru.example/NEWKEY/common/new"));
    EXPECT_TRUE(present("/home/alice/.cache/ru.example/OLDEST/common/oldest"));
    // Bob's conflict is logged while the moves checked above still take place, so one blocked
    // directory does not end the step.
    EXPECT_NE(log.find("directories shouldn't exists concurrently"), std::string::npos) << log;
}

TEST_F(MoveFilesWithOldSKIDStep, MovesNothingWithoutARealRotationOrUsers)
{
    const std::vector<std::string> tree = {"/home/alice/.cache/ru.example/OLDKEY/common/a",
                                           "/srv/shared/ru.example/OLDKEY/common/s",
                                           "/usr/share/common/ru.example/OLDKEY/u"};
    // The last case is the real rotation with nobody in the group. Even the directories in /srv
    // and /usr stay then, whereas the removal step deletes its system-wide rows without users.
    const struct {
        std::string part;
        std::string members;
        std::string log;
    } cases[] = {
        {"rotate to the same key", "alice", "[E] Rotation for package: ru.example.notesis bogus\n"},
        {"rotate without organisation", "alice", ""},
        {"rotate keys", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.part);
        // Restores whatever a failed earlier case may have moved, so that the cases do not
        // influence each other.
        create(tree);
        EXPECT_EQ(runAsUsers(c.part, c.members), c.log);
        for (const auto &path : tree)
            EXPECT_TRUE(present(path)) << path;
    }
}

namespace {

// Needs no child process, as the paths come from the resolver and not from a user list.
class GenerateSealdResourceStep : public testing::Test {
protected:
    // The path leads through the package's current version, so it can only be used by the step
    // once that directory can be reached.
    fs::path resource() const
    {
        return resolver.packageTalvorResourcesSealdFile("ru.example.notes", Core::PKM::UsingPackageDirectory::Current);
    }

    ScratchRoot root;
    Core::Configuration configuration;
    // The resolver is made from configuration and the step from the resolver, so these members
    // must keep their order: they are initialised from top to bottom and destroyed in reverse.
    Core::PKM::DatabasePathResolver resolver{configuration};
    Core::PKM::GenerateSealdResource step{resolver};
};

} // namespace

TEST_F(GenerateSealdResourceStep, WritesTheResourceOfTheCurrentVersionAndRemovesItOnRevert)
{
    root.write("etc/seald/config.d/ru.example.notes.json", R"({"paths": ["/usr/share/common/ru.example/x"]})");

    EXPECT_EQ(capturedOutput([&] { step.run(kNotes); }), "");
    std::ifstream in(resource());
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The step puts certificate.id behind the organisation: "/usr/share/common/ru.example/x"
    // becomes "/usr/share/common/ru.example/KEY1/x", since kNotes has the key KEY1.
    EXPECT_EQ(content, R"({"paths": ["/usr/share/common/ru.example/KEY1/x"]})");

    EXPECT_EQ(capturedOutput([&] { step.revert("ru.example.notes"); }), "");
    EXPECT_FALSE(fs::exists(resource()));
    // Reverting again finds no file and must stay silent, so a revert can be repeated.
    EXPECT_EQ(capturedOutput([&] { step.revert("ru.example.notes"); }), "");
}

TEST_F(GenerateSealdResourceStep, FailureIsTwoWarnings)
{
    root.write("etc/seald/config.d/ru.example.notes.json", "{}");
    fs::create_directories(resolver.packageBaseDirectory("ru.example.notes"));
    // A regular file takes the place of the current version's directory, so nothing can be created
    // below it. The path is made relative because write takes paths below the root.
    root.write(resolver.packageCurrentDirectory("ru.example.notes").lexically_relative(root.path()), "not a link");

    const std::string log = capturedOutput([&] { step.run(kNotes); });
    // The failure is reported and not thrown. Only the end of the log is fixed, and the leading
    // newline requires an earlier line before the two warnings.
    EXPECT_TRUE(log.ends_with("\n[W] Couldn't create directory: " + resource().parent_path().string() +
                              "\n[W] Couldn't generate seald configuration\n"))
        << log;
}
