/*
 * Drives a package database on a scratch root through install, staged upgrade, completion,
 * removal, listing and clean-up, and judges each step by what is left on disk. A package directory
 * holds one directory per version plus the links "current", "next" and "prev"; system paths are
 * mapped through "current", so an upgrade is staged under "next" and takes effect only on
 * completion. The tests share the fixture's database, resolver and root. They add a package before
 * staging a version over it, and snapshot the tree before the step that must fail, so that
 * leftovers show up as a difference.
 */
#include "foundation/tests/ExpectError.h"
#include "database/PackageInfoFile.h"
#include "database/MappingLink.h"
#include "database/tests/DatabaseFixture.h"
#include "database/tests/TreeSnapshot.h"

#include <algorithm>
#include <zyllog/EventRecords.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::PackageRecord;
using Core::PKM::UsingPackageDirectory;
using TestSupport::capturedOutput;
using TestSupport::expectError;
using TestSupport::treeSnapshot;

namespace {

// Works on its own copy, so the caller's list keeps its order. It is used where the order of list
// file lines or directory entries is not part of what is checked.
std::vector<std::string> sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

class InstalledPackages : public TestSupport::DatabaseFixture {
protected:
    std::string systemPath(const std::string &path) const { return root(path).string(); }

    // Returns the text stored in the link without resolving it, and throws if the path is no
    // symlink, so a regular file in place of a link fails the test too.
    std::string linkText(const fs::path &link) const { return fs::read_symlink(link).string(); }

    // A mapping points through the "current" link and not into a version directory. Repointing
    // "current" therefore moves such mappings to another version without rewriting them.
    std::string inCurrent(const std::string &relative) const
    {
        return (resolver.packageCurrentDirectory(kId) / relative).string();
    }
};

} // namespace

TEST_F(InstalledPackages, AddedPackageIsCurrentAndVisibleInTheSystem)
{
    database.addPackage(extracted("1.0-1"), record());

    EXPECT_EQ(linkText(resolver.packageCurrentDirectory(kId)), versionDirectory("1.0-1").string());
    // No "next" directory may be reachable after a fresh install, because getPackage prefers a
    // staged version over the current one.
    EXPECT_FALSE(fs::exists(resolver.packageNextDirectory(kId)));
    EXPECT_EQ(linkText(systemPath("/usr/bin/notes")), inCurrent("bin/notes"));
    // Files from the manifest directory are mapped as well, here to the shared applications
    // directory.
    EXPECT_EQ(linkText(systemPath("/usr/share/applications/ru.example.notes.desktop")),
              inCurrent("manifest/ru.example.notes.desktop"));
    EXPECT_EQ(sorted(lines(resolver.packageMappingListFile(kId, "1.0-1"))),
              sorted({systemPath("/usr/bin/notes"), systemPath("/usr/share/ru.example.notes/notes.conf"),
                      systemPath("/usr/share/applications/ru.example.notes.desktop"),
                      systemPath("/etc/seald/config.d/ru.example.notes.json")}));
    // Only the package's own directory is recorded as generated. /usr/bin and
    // /usr/share/applications are not, which matches removal leaving shared directories in place.
    EXPECT_EQ(lines(resolver.packageGeneratedDirListFile(kId, "1.0-1")),
              std::vector<std::string>{systemPath("/usr/share/ru.example.notes")});
    // The [general] section comes from the extracted package and [certificate] from the record
    // passed to addPackage.
    EXPECT_EQ(readFile(resolver.packageTalvorPkgFile(kId, "1.0-1")),
              "[general]\nid=ru.example.notes\nversion=1.0-1\norgname=ru.example\nappname=notes\n"
              "[certificate]\nid=KEY1\nsubgroup=regular\n");
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-1");
    EXPECT_EQ(database.getPackageList().size(), 1u);
}

TEST_F(InstalledPackages, CompletedUpgradeSwapsTheLinksAndDropsTheOldVersion)
{
    database.addPackage(extracted("1.0-1"), record());
    // The new version drops bin/notes and gains bin/notes2, so the test can see an old mapping go
    // and a new one appear.
    auto files = standardFiles();
    files.erase("bin/notes");
    files["bin/notes2"] = "#!/bin/sh\n";
    database.addPackageVersion(extracted("1.0-2", files), record());

    // Between staging and completion the two views differ: getPackage already reports 1.0-2 while
    // the system paths still belong to 1.0-1.
    EXPECT_TRUE(database.hasPendingUpgrade(kId));
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-2");
    EXPECT_TRUE(fs::is_symlink(systemPath("/usr/bin/notes"))) << "the old mappings stay until completion";

    database.completePackageUpgrade(kId);

    EXPECT_EQ(linkText(resolver.packageCurrentDirectory(kId)), versionDirectory("1.0-2").string());
    EXPECT_FALSE(fs::exists(versionDirectory("1.0-1")));
    // symlink_status looks at the link itself. Plain exists follows it and would answer false for
    // a dangling link, hiding a "prev", "next" or mapping that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(resolver.packagePrevDirectory(kId))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(resolver.packageNextDirectory(kId))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(systemPath("/usr/bin/notes"))));
    EXPECT_EQ(linkText(systemPath("/usr/bin/notes2")), inCurrent("bin/notes2"));
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-2");
}

TEST_F(InstalledPackages, FailedCompletionRestoresThePreviousVersionExactly)
{
    database.addPackage(extracted("1.0-1"), record());
    fs::create_directories(systemPath("/usr/bin"));
    // This file belongs to no package and collides with bin/taken of the new version. Mappings are
    // made on completion, so staging succeeds and the conflict shows only there.
    std::ofstream(systemPath("/usr/bin/taken")) << "system program\n";
    // Taken before 1.0-2 is extracted and staged, so the later comparison demands that the staged
    // version disappears too, besides the old links and mappings coming back.
    const auto before = treeSnapshot(root.path());

    auto files = standardFiles();
    files["bin/taken"] = "#!/bin/sh\n";
    database.addPackageVersion(extracted("1.0-2", files), record());
    expectError([&] { database.completePackageUpgrade(kId); }, ErrorCode::FileConflict,
                "Attempt to overwrite existing file using mapping: " + systemPath("/usr/bin/taken"));

    EXPECT_EQ(treeSnapshot(root.path()), before);
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-1");
    // A failed upgrade that was rolled back is not a corruption, so no event may be written for
    // it.
    EXPECT_TRUE(Zyllog::readEventFile(eventDirectory / "events").empty());
}

TEST_F(InstalledPackages, FreshInstallThatCannotMapLeavesNothingBehind)
{
    // The occupied path is prepared before the package is added, so the very first installation
    // runs into the conflict and has no earlier version to fall back to.
    fs::create_directories(systemPath("/usr/bin"));
    std::ofstream(systemPath("/usr/bin/notes")) << "another package's program\n";
    const auto before = treeSnapshot(root.path());

    const auto logs = expectError([&] { database.addPackage(extracted("1.0-1"), record()); }, ErrorCode::FileConflict,
                                  "Attempt to overwrite existing file using mapping: " + systemPath("/usr/bin/notes"));

    EXPECT_FALSE(database.isPackageInstalled(kId));
    EXPECT_FALSE(fs::exists(resolver.packageBaseDirectory(kId)));
    // The clean-up must take only what the failed installation made; the foreign file that caused
    // the conflict keeps its content.
    EXPECT_EQ(readFile(systemPath("/usr/bin/notes")), "another package's program\n");
    EXPECT_NE(logs.find("[I] Cleaning up unsuccessfully installed package: ru.example.notes"), std::string::npos);
}

TEST_F(InstalledPackages, BrokenMetadataRemovesThePackageAndReportsOneSecurityEvent)
{
    database.addPackage(extracted("1.0-1"), record());
    // Opening the stream truncates the file, and the second id key in one section makes it
    // unparsable. With no staged version there is no other record to read, so the package is given
    // up.
    std::ofstream(resolver.packageTalvorPkgFile(kId, "1.0-1")) << "[general]\nid=ru.example.notes\nid=twice\n";

    expectError([&] { database.getPackage(kId); }, ErrorCode::CorruptedInstalledPackage,
                "Couldn't read talvor.pkg file of the ru.example.notes package");

    EXPECT_FALSE(database.isPackageInstalled(kId));
    EXPECT_FALSE(fs::exists(resolver.packageBaseDirectory(kId)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(systemPath("/usr/bin/notes"))));
    // Comparing the whole list also proves that exactly one event was written. The version is
    // given as undeterminable because the file that holds it could not be read.
    EXPECT_EQ(Zyllog::readEventFile(eventDirectory / "events"),
              (std::vector<Zyllog::EventRecord>{
                  {1, 14, "Package: ru.example.notes\nVersion: cannot be accurately determined\nReason: corrupted"}}));
}

TEST_F(InstalledPackages, StagedRecordWinsUntilItIsUnreadable)
{
    database.addPackage(extracted("1.0-1"), record());
    database.addPackageVersion(extracted("1.0-2"), record());
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-2");

    // This text parses but lacks the required certificate keys, so the staged record is rejected.
    // The reader then falls back to 1.0-1, and the broken staged version is removed along the way.
    std::ofstream(resolver.packageTalvorPkgFile(kId, "1.0-2")) << "[general]\nid=ru.example.notes\nversion=1.0-2\n";
    const auto logs = capturedOutput([&] { EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-1"); });

    EXPECT_NE(logs.find("[W] Corrupted package next directory: "), std::string::npos);
    EXPECT_FALSE(database.hasPendingUpgrade(kId));
    EXPECT_FALSE(fs::exists(versionDirectory("1.0-2")));
    // Unlike a broken current version, a broken staged one costs no installed package, so only a
    // warning is logged and no event is written.
    EXPECT_TRUE(Zyllog::readEventFile(eventDirectory / "events").empty());
}

TEST_F(InstalledPackages, StagingOverAStagedUpgradeKeepsOnlyTheCurrentVersion)
{
    database.addPackage(extracted("1.0-1"), record());
    database.addPackageVersion(extracted("1.0-2"), record());

    // The second staging does not replace the first: it fails and discards both staged versions.
    // The caller is left with 1.0-1 and has to stage again from the start.
    EXPECT_THROW(database.addPackageVersion(extracted("1.0-3"), record()), Common::Error);

    EXPECT_FALSE(database.hasPendingUpgrade(kId));
    EXPECT_FALSE(fs::exists(versionDirectory("1.0-2")));
    EXPECT_FALSE(fs::exists(versionDirectory("1.0-3")));
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-1");
}

TEST_F(InstalledPackages, OnlyAStrictlyNewerVersionIsNewer)
{
    database.addPackage(extracted("1.0-1"), record());
    // The installed version is 1.0-1 and Debian ordering applies. An equal version is not newer,
    // "1.0~rc1" sorts before "1.0" because a tilde sorts lowest, and the epoch in "1:0.1-1"
    // outranks the implied epoch 0, even though 0.1 is below 1.0.
    const struct {
        const char *version;
        bool newer;
    } cases[] = {{"1.0-1", false}, {"0.9-1", false}, {"1.0-2", true}, {"1.0~rc1-1", false}, {"1:0.1-1", true}};
    for (const auto &c : cases)
        EXPECT_EQ(database.isNewerVersion(kId, c.version), c.newer) << c.version;
    // There is nothing to compare with for a package that is not installed, and the answer is then
    // false, not true.
    EXPECT_FALSE(database.isNewerVersion("ru.example.absent", "2.0-1"));
}

TEST_F(InstalledPackages, ExistenceFollowsTheCurrentLink)
{
    database.addPackage(extracted("1.0-1"), record());
    EXPECT_TRUE(database.isPackageInstalled(kId));
    EXPECT_TRUE(database.hasPackageVersion(kId, "1.0-1"));
    EXPECT_FALSE(database.hasPackageVersion(kId, "1.0-2"));

    // "current" itself stays behind and now dangles. Since existence follows the link to its
    // target, the package counts as absent, and both removal and reading refuse it with
    // PackageNotExist.
    fs::remove_all(versionDirectory("1.0-1"));

    EXPECT_FALSE(database.isPackageInstalled(kId));
    expectError([&] { database.removePackage(kId); }, ErrorCode::PackageNotExist,
                "Attempt to remove non existent package ru.example.notes");
    expectError([&] { database.getPackage(kId); }, ErrorCode::PackageNotExist,
                "Package ru.example.notes not installed");
}

TEST_F(InstalledPackages, AddingAnInstalledPackageTouchesNothing)
{
    database.addPackage(extracted("1.0-1"), record());
    const auto before = treeSnapshot(root.path());
    const auto again = extracted("1.0-2");
    // The extracted files lie under the same root, so this second snapshot is the one to compare
    // with: the refused call must leave them untouched as well.
    const auto withExtracted = treeSnapshot(root.path());

    expectError([&] { database.addPackage(again, record()); }, ErrorCode::Internal,
                "Package ru.example.notes already installed");

    EXPECT_EQ(treeSnapshot(root.path()), withExtracted);
    // Confirms that the extraction shows up in a snapshot at all; otherwise the comparison above
    // could not notice if the refused call consumed it.
    EXPECT_NE(before, withExtracted);
}

TEST_F(InstalledPackages, RemovalTakesMappingsAndEveryVersion)
{
    database.addPackage(extracted("1.0-1"), record());
    // An upgrade is still pending when the package is removed, so both the current and the staged
    // version have to go.
    database.addPackageVersion(extracted("1.0-2"), record());

    database.removePackage(kId);

    EXPECT_FALSE(fs::exists(resolver.packageBaseDirectory(kId)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(systemPath("/usr/bin/notes"))));
    // The package's generated directory goes with its mappings, while /usr/bin, which other
    // packages may use, is kept.
    EXPECT_FALSE(fs::exists(systemPath("/usr/share/ru.example.notes")));
    EXPECT_TRUE(fs::is_directory(systemPath("/usr/bin"))) << "shared system directories stay";
}

TEST_F(InstalledPackages, ListingSkipsStrayEntriesWithOneWarningEach)
{
    database.addPackage(extracted("1.0-1"), record());
    database.addPackage(extracted("2.0-1", {{"bin/other", "#!/bin/sh\n"}}, "ru.example.other"), record());
    // A plain file among the package directories is not a package. It must be skipped with a
    // warning and must not stop the listing of the two real ones.
    std::ofstream(configuration.pkmDatabaseDirectory() / "stray") << "x";

    std::vector<PackageRecord> records;
    const auto logs = capturedOutput([&] { records = database.getPackageList(); });

    EXPECT_EQ(records.size(), 2u);
    EXPECT_NE(logs.find("[W] Package stray not installed\n"), std::string::npos) << logs;
}

TEST_F(InstalledPackages, CleanUpKeepsTheLiveVersionWhateverTheDatabasePathSpelling)
{
    database.addPackage(extracted("1.0-1"), record());
    database.addPackageVersion(extracted("1.0-2"), record());
    // This file is neither a version directory nor a link, and clean-up has to leave it alone.
    std::ofstream(resolver.packageBaseDirectory(kId) / ".upgrade") << "state";
    // "/opt/./app//" has the normal form /opt/app. The "current" link was written using the
    // fixture's spelling, so comparing raw text would fail to recognise 1.0-1 as live and would
    // delete it.
    root.write("etc/pkm/other.conf", "[pkm]\ndatabase_directory=/opt/./app//\n");
    const Core::Configuration respelled(root("/etc/pkm/other.conf"));
    const Core::PKM::DatabasePathResolver respelledResolver(respelled);
    Core::PKM::FSDatabase respelledDatabase(respelled, respelledResolver);

    respelledDatabase.cleanVersionsExceptCurrent(kId);

    EXPECT_TRUE(fs::exists(versionDirectory("1.0-1")));
    EXPECT_TRUE(fs::exists(resolver.packageBaseDirectory(kId) / ".upgrade"));
    // The staged version counts as not current, so clean-up discards it and the pending upgrade
    // with it.
    EXPECT_FALSE(fs::exists(versionDirectory("1.0-2")));
    EXPECT_FALSE(database.hasPendingUpgrade(kId));
    EXPECT_EQ(database.getPackage(kId).at("general.version"), "1.0-1");
}

TEST_F(InstalledPackages, CleanUpWithoutCurrentRemovesNothing)
{
    const auto staged = extracted("1.0-1");
    fs::create_directories(resolver.packageBaseDirectory(kId));
    // Puts the version directory in place by hand, without a "current" link. Clean-up then cannot
    // tell which version is live, and it must keep everything and warn instead of deleting the
    // only copy.
    fs::rename(staged.directory(), versionDirectory("1.0-1"));

    const auto logs = capturedOutput([&] { database.cleanVersionsExceptCurrent(kId); });

    EXPECT_TRUE(fs::exists(versionDirectory("1.0-1")));
    EXPECT_NE(logs.find("[W] Couldn't determinate actual version directory\n"), std::string::npos) << logs;
}

TEST_F(InstalledPackages, ASwitchCutShortIsFinishedByCompletingAgain)
{
    // Each cut is a moment inside the switch that a kill can leave behind.
    struct Cut {
        std::string name;
        bool promoted;  // "next" renamed to "current"
        bool halfMapped; // one of the new version's mappings listed and made
    };
    // The first cut stops after the backup link is made, with "next" still in place. The second
    // stops after "next" became "current", with only part of the new mappings made.
    const std::vector<Cut> cuts{{"backup made", false, false}, {"mappings half made", true, true}};
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.name);
        database.addPackage(extracted("1.0-1"), record());
        auto files = standardFiles();
        files.erase("bin/notes");
        files["bin/notes2"] = "#!/bin/sh\n";
        files["bin/notes3"] = "#!/bin/sh\n";
        database.addPackageVersion(extracted("1.0-2", files), record());
        // Has to run while "current" still leads to 1.0-1, because the list of mappings to remove
        // is found through that link.
        database.tryRemoveMappingsUsingCurrentDirectory(kId);
        fs::create_directory_symlink(versionDirectory("1.0-1"), resolver.packagePrevDirectory(kId));
        // Renaming a link over an existing one replaces it in a single step, so "current" leads to
        // the old or the new version but is not missing in between.
        if (cut.promoted)
            fs::rename(resolver.packageNextDirectory(kId), resolver.packageCurrentDirectory(kId));
        if (cut.halfMapped) {
            // Both paths are listed but only notes2 is created below. Completion must therefore
            // cope with a listed mapping that is absent as well as with one that already exists.
            std::ofstream(resolver.packageMappingListFile(kId, "1.0-2"))
                << systemPath("/usr/bin/notes2") << "\n"
                << systemPath("/usr/bin/notes3") << "\n";
            fs::create_symlink(inCurrent("bin/notes2"), systemPath("/usr/bin/notes2"));
        }
        EXPECT_TRUE(database.hasUnfinishedSwitch(kId));

        database.completePackageUpgrade(kId);

        EXPECT_FALSE(database.hasUnfinishedSwitch(kId));
        EXPECT_EQ(linkText(resolver.packageCurrentDirectory(kId)), versionDirectory("1.0-2").string());
        // Five entries with no repeats: the two that the cut had already listed must not be added
        // a second time when the mappings are made again.
        EXPECT_EQ(sorted(lines(resolver.packageMappingListFile(kId, "1.0-2"))),
                  sorted({systemPath("/usr/bin/notes2"), systemPath("/usr/bin/notes3"),
                          systemPath("/usr/share/ru.example.notes/notes.conf"),
                          systemPath("/usr/share/applications/ru.example.notes.desktop"),
                          systemPath("/etc/seald/config.d/ru.example.notes.json")}));
        EXPECT_EQ(linkText(systemPath("/usr/bin/notes3")), inCurrent("bin/notes3"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(systemPath("/usr/bin/notes"))));
        std::vector<std::string> entries;
        for (const auto &entry : fs::directory_iterator(resolver.packageBaseDirectory(kId)))
            entries.push_back(entry.path().filename().string());
        // Nothing but the new version and "current" may remain, which rules out "prev", "next" and
        // 1.0-1 at once.
        EXPECT_EQ(sorted(entries), sorted({"1.0-2", "current"}));

        // The next cut starts with addPackage, which refuses a package that is already installed.
        database.removePackage(kId);
    }
}

TEST_F(InstalledPackages, NothingToSwitchIsRefused)
{
    // Only the current version exists, with no staged upgrade and no interrupted switch to resume,
    // so completion is an error and not a silent success.
    database.addPackage(extracted("1.0-1"), record());

    expectError([&] { database.completePackageUpgrade(kId); }, ErrorCode::Internal,
                "Attempt to complete non-existent update for ru.example.notes package");
}

TEST_F(InstalledPackages, RemovalTakesTheCopyAKillLeftHalfMade)
{
    database.addPackage(extracted("1.0-1"), record("mdm"));
    const fs::path program = systemPath("/usr/bin/notes");
    ASSERT_TRUE(Core::PKM::isMapping(program));
    // A copied mapping is first written to this staging path. A leftover there carries no mark and
    // is not in the mapping list, so removal can find it only by deriving its name from the
    // mapping's path.
    const fs::path leftover = Core::PKM::mappingCopyStaging(program);
    std::ofstream(leftover) << "half a copy, unmarked\n";

    database.removePackage(kId);

    EXPECT_FALSE(fs::exists(fs::symlink_status(program)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
}

namespace {

/// Sets the immutable attribute on a file while it lives, which even root cannot unlink past.
class ImmutableFile {
public:
    explicit ImmutableFile(fs::path path)
        : m_path(std::move(path))
    {
        // Setting the attribute needs enough privilege and a file system that supports it. Failure
        // is only remembered here, so that the test can skip itself.
        m_set = std::system(("chattr +i '" + m_path.string() + "' 2>/dev/null").c_str()) == 0;
    }
    // With a copy, the first destructor to run would clear the attribute while the other object
    // still relied on it.
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;
    ~ImmutableFile()
    {
        // Without this the scratch root could not be deleted afterwards. It is skipped if the
        // attribute was not set in the first place.
        if (m_set)
            std::system(("chattr -i '" + m_path.string() + "'").c_str());
    }

    bool set() const { return m_set; }

private:
    fs::path m_path;
    bool m_set = false;
};

} // namespace

TEST_F(InstalledPackages, AStagingFileThatCannotGoKeepsNoOtherMappingBehind)
{
    Files files = standardFiles();
    // Adds a hundred mappings so that plenty of other entries share the list with the one whose
    // staging file cannot be removed.
    for (int i = 0; i < 100; ++i)
        files.emplace("data/many/f" + std::to_string(i), std::to_string(i));
    database.addPackage(extracted("1.0-1", files), record());
    const auto mappings = lines(resolver.packageMappingListFile(kId, UsingPackageDirectory::Current));
    ASSERT_EQ(mappings.size(), files.size() - 1) << "every file but the manifest is mapped";
    // Belongs to the first listed mapping, so a removal that gave up at the first failure would
    // leave the rest behind.
    const fs::path stuck = Core::PKM::mappingCopyStaging(mappings.front());
    std::ofstream(stuck) << "left by a kill\n";
    // Made after the file is written, because an immutable file cannot be written either. As a
    // local it is destroyed, and the attribute cleared, before the fixture is torn down.
    const ImmutableFile immutable(stuck);
    if (!immutable.set())
        GTEST_SKIP() << "the file system of the scratch root refuses the immutable attribute";

    const auto logs = capturedOutput([&] { database.tryRemoveMappingsUsingCurrentDirectory(kId); });

    for (const auto &mapping : mappings)
        EXPECT_FALSE(fs::exists(fs::symlink_status(mapping))) << "left behind: " << mapping;
    // Proves that the obstacle was real: the staging file survived, yet its own mapping and the
    // others are gone.
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_NE(logs.find("[W] "), std::string::npos) << "the staging file that stayed is not logged: " << logs;
}
