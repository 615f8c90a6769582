/*
 * Checks how shared and per-user data directories move into a layout with the developer key in the
 * path, and from one key to the next. Patterns::expand turns an organisation, a key and a home
 * into an ordered list of old and new locations, which migrateAll and removeExpandedPaths then
 * work through. Most tests build small trees in a scratch root and look at which entries exist
 * afterwards. Tests that depend on the system's users run a named part in a child process with its
 * own passwd and group files, so a part's name must match where it is defined and where it is run.
 */
#include "database/SkidPatterns.h"
#include "foundation/tests/ExpectError.h"
#include "database/tests/TreeSnapshot.h"

#include "support/NssWrapperChild.h"
#include "support/ScopedEnv.h"
#include "support/ScratchRoot.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Core::PKM::SKID::Patterns;
using TestSupport::capturedOutput;
using TestSupport::NssWrapperChild;
using TestSupport::ScratchRoot;
using TestSupport::treeSnapshot;

namespace {

// Cache locations of every unit list that the package records give for the users' homes.
[[maybe_unused]] const bool kListsUnits = NssWrapperChild::define("skid units of packages", [] {
    // The second record has no certificate id and must add no units.
    const std::vector<Core::PKM::PackageRecord> records = {
        {{"general.orgname", "org"}, {"certificate.id", "k1"}},
        {{"general.orgname", "org"}},
        {{"general.orgname", "other"}, {"certificate.id", "k2"}},
    };
    std::string answer;
    // Entry 2 is the .cache location, the first that depends on the home, so each unit list
    // answers with one line showing its user, organisation and key.
    for (const auto &units : Patterns::unitsForPackage(records))
        answer += units.at(2).to + "\n";
    return answer;
});

// What the post-upgrade step does when a package's developer key changed from "a" to "b".
[[maybe_unused]] const bool kRotatesKeys = NssWrapperChild::define("skid key rotation", [] {
    // Expanding with the old key gives one list per user home; the key is then changed in each.
    for (const auto &home :
         Core::PKM::SKID::Patterns::unitsForPackage({{{"general.orgname", "org"}, {"certificate.id", "a"}}}))
        Patterns::removeExpandedPaths(home, "a", "b");
    return std::string("done");
});

class SkidLocations : public ::testing::Test {
protected:
    void create(const std::vector<std::string> &paths) const { TestSupport::createEntries(root.path(), paths); }

    bool present(const std::string &path) const { return TestSupport::entryPresent(root.path(), path); }

    std::string home() const { return root("/home/u").string(); }

    // Only the member list varies between calls. Both users have 100 as their primary group, yet
    // an empty list yields no units, so membership counts and the primary group does not. The
    // passwd entries hold plain homes such as /home/u, and the results lie below the scratch root.
    std::string runUsers(const std::string &part, const std::string &members) const
    {
        const fs::path passwd =
            root.write("nss/passwd", "u:x:1001:100::/home/u:/bin/sh\nv:x:1002:100::/home/v:/bin/sh\n");
        const fs::path group = root.write("nss/group", "users:x:100:" + members + "\n");
        return NssWrapperChild::run(part, passwd, group);
    }

    ScratchRoot root;
};

} // namespace

TEST(SkidPatterns, ExpansionFollowsThePatternTable)
{
    // With / as root the expected paths can be written without a scratch prefix.
    TestSupport::ScopedEnv root("PKM_ROOT_FS", "/");
    // The order is part of the contract, since the moves run in it. Only in the second row does
    // the new location lie inside the old one, and only that row has 1 as its third value. The
    // last field is the home, left empty for shared locations.
    const Patterns::Units expected = {
        {"/srv/shared/org/common/", "/srv/shared/org/k/common/", 0, ""},
        {"/usr/share/common/org/", "/usr/share/common/org/k/", 1, ""},
        {"/home/u/.cache/org/common/", "/home/u/.cache/org/k/common/", 0, "/home/u"},
        {"/home/u/.local/share/org/common/", "/home/u/.local/share/org/k/common/", 0, "/home/u"},
        {"/home/u/.config/org/common/", "/home/u/.config/org/k/common/", 0, "/home/u"},
    };
    EXPECT_EQ(Patterns::expand("org", "k", "/home/u"), expected);
    // Only the first occurrence of a key is replaced, so the second <a> stays. The unlisted <b> is
    // kept, and <c>, which does not occur, has no effect.
    EXPECT_EQ(Patterns::substitute("<a>/<b>/<a>", {{"<a>", "1"}, {"<c>", "3"}}), "1/<b>/<a>");
}

// A directory cannot be renamed into itself, so org goes to .tmp.org first and from there to
// org/k. A leftover .tmp.org thus marks an interrupted move to be finished, and an existing org/k
// means that the move is done. Two layouts side by side are only reported and the next unit still
// runs, whereas a failed move ends the run, which is why the .cache entry then stays in its old
// place.
TEST_F(SkidLocations, MigrationMovesEachLocationIntoTheKeyLayoutOnce)
{
    const struct {
        const char *name;
        std::vector<std::string> before;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::string log;
    } cases[] = {
        {"a missing location changes nothing", {}, {}, {"/usr/share/common/org/"}, ""},
        {"a nested location moves through a staging directory",
         {"/usr/share/common/org/f"},
         {"/usr/share/common/org/k/f"},
         {"/usr/share/common/org/f", "/usr/share/common/.tmp.org"},
         ""},
        {"a nested location already moved stays",
         {"/usr/share/common/org/f", "/usr/share/common/org/k/"},
         {"/usr/share/common/org/f"},
         {"/usr/share/common/org/k/f"},
         ""},
        {"an interrupted nested move completes",
         {"/usr/share/common/.tmp.org/f"},
         {"/usr/share/common/org/k/f"},
         {"/usr/share/common/.tmp.org"},
         ""},
        {"both layouts present are left alone and the next unit runs",
         {"/srv/shared/org/common/a", "/srv/shared/org/k/common/b", "/home/u/.cache/org/common/c"},
         {"/srv/shared/org/common/a", "/srv/shared/org/k/common/b", "/home/u/.cache/org/k/common/c"},
         {"/srv/shared/org/k/common/a"},
         "directories shouldn't exists concurrently"},
        {"a failing move ends the run",
         {"/srv/shared/org/common/a", "/srv/shared/org/k", "/home/u/.cache/org/common/c"},
         {"/srv/shared/org/common/a", "/home/u/.cache/org/common/c"},
         {"/home/u/.cache/org/k/"},
         "[E] Couldn't move "},
        {"every home location moves",
         {"/home/u/.cache/org/common/c", "/home/u/.local/share/org/common/d", "/home/u/.config/org/common/e"},
         {"/home/u/.cache/org/k/common/c", "/home/u/.local/share/org/k/common/d", "/home/u/.config/org/k/common/e"},
         {"/home/u/.cache/org/common/"},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All trees the cases use are cleared, as they share one scratch root.
        fs::remove_all(root("/srv"));
        fs::remove_all(root("/usr"));
        fs::remove_all(root("/home"));
        create(c.before);

        const auto logs = capturedOutput([&] { Patterns::migrateAll(Patterns::expand("org", "k", home())); });

        for (const auto &path : c.present)
            EXPECT_TRUE(present(path)) << path;
        for (const auto &path : c.absent)
            EXPECT_FALSE(present(path)) << path;
        // A case without a message demands complete silence; the others look for a fragment,
        // because the full text contains more.
        if (c.log.empty())
            EXPECT_EQ(logs, "");
        else
            EXPECT_NE(logs.find(c.log), std::string::npos) << logs;
    }
}

// The user data and /srv/shared move from key a to key b. The directory below /usr/share/common is
// deleted and not moved.
TEST_F(SkidLocations, KeyRotationMovesDataAndDropsTheOldSharedDirectory)
{
    create({"/home/u/.cache/org/a/common/x", "/home/u/.config/org/a/common/y", "/srv/shared/org/a/common/z",
            "/usr/share/common/org/a/old"});

    // The units are expanded with the old key, so their new locations are the directories that
    // hold the data now.
    Patterns::removeExpandedPaths(Patterns::expand("org", "a", home()), "a", "b");

    for (const char *moved :
         {"/home/u/.cache/org/b/common/x", "/home/u/.config/org/b/common/y", "/srv/shared/org/b/common/z"})
        EXPECT_TRUE(present(moved)) << moved;
    for (const char *gone : {"/home/u/.cache/org/a/common", "/srv/shared/org/a/common", "/usr/share/common/org/a"})
        EXPECT_FALSE(present(gone)) << gone;
}

// Users can put symbolic links into their own homes, so no move may pass through one. The three
// cases place the link above the source, in the target path and at the old key directory itself.
TEST_F(SkidLocations, UsersLinksCannotRedirectTheMoves)
{
    const struct {
        const char *name;
        std::string link;
        std::string victim;
        std::function<void()> run;
    } cases[] = {
        {"a link on the way to the old location", "/home/u/.cache", "/victim/org/common/secret",
         [this] { Patterns::migrateAll(Patterns::expand("org", "k", home())); }},
        {"a link on the way to the new location", "/home/u/.config/org/k", "/victim/",
         [this] { Patterns::migrateAll(Patterns::expand("org", "k", home())); }},
        {"a link in place of an old key directory", "/home/u/.local/share/org/a", "/victim/common/secret",
         [this] { Patterns::removeExpandedPaths(Patterns::expand("org", "a", home()), "a", "b"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root("/home"));
        fs::remove_all(root("/victim"));
        // The additional file gives the second case something to move towards the linked target.
        create({c.victim, "/home/u/.config/org/common/mine"});
        fs::create_directories(root(c.link).parent_path());
        fs::create_symlink(root("/victim"), root(c.link));
        const auto before = treeSnapshot(root("/victim"));

        const auto logs = capturedOutput(c.run);

        // Comparing the whole tree catches files taken out as well as files put in.
        EXPECT_EQ(treeSnapshot(root("/victim")), before);
        EXPECT_NE(logs.find("[E] Refusing to follow the symbolic link "), std::string::npos) << logs;
    }
}

TEST_F(SkidLocations, UnitsComeForEveryUserHomeAndPackageWithAKey)
{
    fs::create_directories(root("/home/u"));
    fs::create_directories(root("/home/v"));

    // Users come in the order of the member list, here v before u, and for each of them the
    // packages in record order. Two users and two packages with a key give four lines.
    EXPECT_EQ(runUsers("skid units of packages", "v,u"), root("/home/v").string() + "/.cache/org/k1/common/\n" +
                                                             root("/home/v").string() + "/.cache/other/k2/common/\n" +
                                                             home() + "/.cache/org/k1/common/\n" + home() +
                                                             "/.cache/other/k2/common/\n");
    EXPECT_EQ(runUsers("skid units of packages", ""), "");
}

TEST_F(SkidLocations, KeyRotationMovesTheDataOfEveryUser)
{
    // Each user has data in a different kind of location, so handling only the first home, or only
    // .cache, would fail.
    create({"/home/u/.cache/org/a/common/x", "/home/v/.config/org/a/common/y", "/usr/share/common/org/a/old"});

    // Every home's list also holds the shared locations, so the second user's pass meets a shared
    // directory that is already gone and must cope with that.
    EXPECT_EQ(runUsers("skid key rotation", "u,v"), "done");

    EXPECT_TRUE(present("/home/u/.cache/org/b/common/x"));
    EXPECT_TRUE(present("/home/v/.config/org/b/common/y"));
    EXPECT_FALSE(present("/home/u/.cache/org/a/common"));
    EXPECT_FALSE(present("/usr/share/common/org/a"));
}
