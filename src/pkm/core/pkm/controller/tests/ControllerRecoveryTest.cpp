/*
 * Puts the database into the states an interrupted install, upgrade or removal can leave, runs
 * sanitize as a start would, and checks whether the operation was completed or undone. A helper
 * stores versions directly in the database, past the controller, and another writes the state file
 * whose name gives the operation and whose letter gives its progress. What sanitize decides then
 * shows in the installed version, the events, the runtime manager's calls and the files left on
 * disk. The last tests make the recovery itself fail and call sanitize twice, because the first
 * run has to leave a state the second can finish.
 */
#include "ControllerFixture.h"

#include <stdexcept>

using namespace Core::PKM;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

class ControllerRecovery : public ControllerFixture {
protected:
    /// What an interrupted run left in the database: a version stored or staged without any of
    /// the completion that follows.
    void store(const std::string &version, bool staged = false)
    {
        // The qualified name is required: the local variable is already in scope within its own
        // initializer and hides the method.
        const auto package = ControllerFixture::package(version);
        const auto directory = configuration.pkmTempDirectory() / Common::Fs::uniquePath(Id + std::string(".%%%%%%"));
        const ExtractedPackage extracted = package->extract(directory, resolver.packageVersionedDirectory(Id, version));
        // A recovered install has no package object to ask, so the KEY1 in its registry line has
        // to come from what is stored here.
        const PackageRecord record{{"certificate.id", "KEY1"}, {"certificate.subgroup", "regular"}};
        capturedOutput([&] {
            // A staged version is put beside the current one, which stays in use until a switch.
            // The other call makes the stored version current at once.
            if (staged)
                database.addPackageVersion(extracted, record);
            else
                database.addPackage(extracted, record);
        });
    }

    void writeState(const std::string &file, const std::string &letter, const std::string &id = Id)
    {
        // A state file can exist before anything is stored, and an output stream does not create
        // missing directories. An empty letter yields an empty file, which is a state of its own.
        fs::create_directories(baseDirectory(id));
        std::ofstream(baseDirectory(id) / file) << letter;
    }

    std::string sanitize()
    {
        return capturedOutput([&] { controller->sanitize(); });
    }

    std::optional<std::string> installedVersion()
    {
        if (!controller->isPackageInstalled(Id))
            return std::nullopt;
        return controller->getPackage(Id).at("general.version");
    }
};

} // namespace

// Install letters c and p are rolled back and i is completed. Upgrade letters c and p return to
// the old version, while i and u go forward. A removal is always carried through to its end.
TEST_F(ControllerRecovery, CompletesOrRollsBackEachInterruptedOperationByItsLetter)
{
    struct Case {
        std::string name;
        std::function<void()> leave;
        std::optional<std::string> version;
        std::vector<std::string> events;
        std::vector<std::string> runtimeCalls;
    };
    // Starting an upgrade prevents launches, so its recovery has to allow them again whether it
    // goes forward or back. Otherwise the application would stay blocked after the restart.
    const std::vector<std::string> allowed{"AllowLaunch ru.example.notes"};
    // An ordinary removal ends with one AllowLaunch, and the recovery adds the second.
    const std::vector<std::string> removed{"PreventLaunch ru.example.notes", "Terminate ru.example.notes",
                                           "WaitForNotRunning ru.example.notes", "AllowLaunch ru.example.notes",
                                           "AllowLaunch ru.example.notes"};
    const std::vector<Case> cases{
        {"install started", [&] { writeState(".install", "c"); }, std::nullopt, {}, {}},
        {"install prepared, nothing stored", [&] { writeState(".install", "p"); }, std::nullopt, {}, {}},
        {"install prepared and stored",
         [&] {
             store("1.0-1");
             writeState(".install", "p");
         },
         std::nullopt,
         {},
         {}},
        {"install stored",
         [&] {
             store("1.0-1");
             writeState(".install", "i");
         },
         "1.0-1",
         {"installed ru.example.notes 1.0-1"},
         {}},
        {"upgrade started",
         [&] {
             store("1.0-1");
             writeState(".upgrade", "c");
         },
         "1.0-1",
         {},
         allowed},
        {"upgrade prepared and staged",
         [&] {
             store("1.0-1");
             store("2.0-1", true);
             writeState(".upgrade", "p");
         },
         "1.0-1",
         {},
         allowed},
        {"upgrade staged",
         [&] {
             store("1.0-1");
             store("2.0-1", true);
             writeState(".upgrade", "i");
         },
         "2.0-1",
         {"upgraded 1.0-1 2.0-1"},
         allowed},
        {"upgrade staged unreadably",
         [&] {
             store("1.0-1");
             store("2.0-1", true);
             // Overwrites the staged version's package file with just an id and a version. The
             // recovery then stays with 1.0-1 and still finishes the upgrade, so the event names
             // that version on both sides.
             std::ofstream(resolver.packageTalvorPkgFile(Id, "2.0-1"))
                 << "[general]\nid=ru.example.notes\nversion=2.0-1\n";
             writeState(".upgrade", "i");
         },
         "1.0-1",
         {"upgraded 1.0-1 1.0-1"},
         allowed},
        {"upgrade switched before its letter",
         [&] {
             // With 2.0-1 already current and no trace of its predecessor, the letter i must not
             // cause a second switch. The old version can no longer be told, hence 2.0-1 twice in
             // the event.
             store("2.0-1");
             writeState(".upgrade", "i");
         },
         "2.0-1",
         {"upgraded 2.0-1 2.0-1"},
         allowed},
        {"upgrade cut while switching, the new mappings not made",
         [&] {
             store("1.0-1");
             store("2.0-1", true);
             // Replays the switch by hand up to the point of the cut. The mappings have to go
             // first, while the current directory still leads to 1.0-1; after the rename the call
             // would work on 2.0-1. The link to the previous version is what lets the event still
             // name 1.0-1.
             capturedOutput([&] { database.tryRemoveMappingsUsingCurrentDirectory(Id); });
             fs::create_directory_symlink(resolver.packageVersionedDirectory(Id, "1.0-1"),
                                          resolver.packagePrevDirectory(Id));
             fs::rename(resolver.packageNextDirectory(Id), resolver.packageCurrentDirectory(Id));
             writeState(".upgrade", "i");
         },
         "2.0-1",
         {"upgraded 1.0-1 2.0-1"},
         allowed},
        {"upgrade switched, the old version half deleted",
         [&] {
             store("2.0-1");
             // A version directory with an empty bin and no package file stands for a deletion cut
             // short. The listing checked below allows 2.0-1 and current alone, so the recovery
             // has to delete the remains.
             fs::create_directories(resolver.packageVersionedDirectory(Id, "1.0-1") / "bin");
             writeState(".upgrade", "i");
         },
         "2.0-1",
         {"upgraded 2.0-1 2.0-1"},
         allowed},
        {"upgrade staged, its next letter cut while written",
         [&] {
             store("1.0-1");
             store("2.0-1", true);
             writeState(".upgrade", "i");
             // The empty .new file is a letter whose writing was cut. The complete letter i in
             // .upgrade still counts, and the leftover must be gone afterwards.
             writeState(".upgrade.new", "");
         },
         "2.0-1",
         {"upgraded 1.0-1 2.0-1"},
         allowed},
        {"install cut while its first letter was written", [&] { writeState(".install.new", ""); }, std::nullopt,
         {}, {}},
        {"removal cut after its last file", [&] { fs::create_directories(baseDirectory()); }, std::nullopt, {}, {}},
        {"upgrade switched",
         [&] {
             store("2.0-1");
             writeState(".upgrade", "u");
         },
         "2.0-1",
         {"upgraded 2.0-1 2.0-1"},
         allowed},
        {"removal",
         [&] {
             store("1.0-1");
             writeState(".remove", "");
         },
         std::nullopt,
         {"removed ru.example.notes"},
         removed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both the database and the mapped files are wiped, or a file mapped by an earlier case
        // could satisfy or spoil the checks of the next.
        fs::remove_all(configuration.pkmDatabaseDirectory());
        fs::remove_all(root("/usr/bin"));
        fs::remove_all(root("/usr/share/ru.example.notes"));
        c.leave();
        // The call list is compared in full for each case, so the service must start with an empty
        // one.
        restartRuntimeService();
        events.clear();

        sanitize();

        EXPECT_EQ(installedVersion(), c.version);
        EXPECT_EQ(events.entries(), c.events);
        EXPECT_EQ(calls(*runtime), c.runtimeCalls);
        if (c.version) {
            // This exact listing also proves that the state file, the links to the next and
            // previous versions and the losing version are gone. After the rollback of a staged
            // upgrade, for example, 2.0-1 may not remain beside 1.0-1.
            EXPECT_EQ(names(baseDirectory()), (std::vector<std::string>{*c.version, "current"}));
            // The script prints its own version, so its text shows which version the mapping
            // really leads to.
            EXPECT_EQ(read(root("/usr/bin/ru.example.notes")), "#!/bin/sh\necho " + *c.version + "\n");
        } else {
            EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(root("/usr/bin/ru.example.notes")));
            EXPECT_FALSE(fs::exists(root("/usr/share/ru.example.notes")));
        }
    }
}

TEST_F(ControllerRecovery, ACompletedInstallRunsItsCompletionWithNotification)
{
    store("1.0-1");
    writeState(".install", "i");

    sanitize();

    // Trust and bind do not run again: the letter i means they were done before the interruption,
    // and just the completion is left.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"postDeploy.run ru.example.notes 1.0-1"}));
    EXPECT_EQ(calls(*hooks), (std::vector<std::string>{"OnInstall"}));
    EXPECT_EQ(calls(*notifications), (std::vector<std::string>{"NotifyInstallSuccess ru.example.notes"}));
    EXPECT_EQ(registry(), (std::vector<std::string>{"0 ru.example.notes KEY1"}));
}

TEST_F(ControllerRecovery, AnInstallRolledBackUndoesItsPreInstallSteps)
{
    writeState(".install", "c");

    const std::string log = sanitize();

    // The post-deploy step is not reverted here, unlike in an install refused while running,
    // because the recovery takes back the steps before the install alone.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"bind.revert ru.example.notes", "trust.revert ru.example.notes"}));
    EXPECT_NE(log.find("[W] Can not to complete install package ru.example.notes. Remove it.\n"), std::string::npos);
}

TEST_F(ControllerRecovery, ARemovalThatKeepsDataTellsTheLaterSteps)
{
    store("1.0-1");
    // The letter k carries the wish to keep user data across the restart. It reaches the step
    // after the removal as the word keep.
    writeState(".remove", "k");

    sanitize();

    EXPECT_EQ(journal.entries().back(), "postRemove.run ru.example.notes keep");
}

TEST_F(ControllerRecovery, AnEmptyInstallStateFileIsTakenBackLikeAJustStartedInstall)
{
    // The damaged entry belongs to another package. One sanitize call has to take it back and also
    // finish the removal of the first package, so neither may hold up the other.
    writeState(".install", "", "ru.example.broken");
    store("1.0-1");
    writeState(".remove", "");

    const std::string log = sanitize();

    EXPECT_FALSE(controller->isPackageInstalled(Id));
    EXPECT_FALSE(fs::exists(baseDirectory("ru.example.broken")));
    EXPECT_NE(log.find("[W] Can not to complete install package ru.example.broken. Remove it.\n"), std::string::npos)
        << log;
}

TEST_F(ControllerRecovery, AFailedUpgradeRecoveryIsRolledBackAtTheNextStart)
{
    store("1.0-1");
    store("2.0-1", true);
    writeState(".upgrade", "i");
    // Hooks cannot be read: the completion fails after the switch.
    fs::remove_all(configuration.pkmHookDirectory());
    std::ofstream(configuration.pkmHookDirectory()) << "not a directory";

    std::string log = sanitize();

    EXPECT_NE(log.find("[E] Can not sanitize: ru.example.notes\n"), std::string::npos) << log;
    // The failed completion sets the letter back from i to p. The next start therefore rolls back
    // instead of running into the same failure again.
    EXPECT_EQ(read(baseDirectory() / ".upgrade"), "p");

    log = sanitize();

    EXPECT_NE(log.find("[W] Can not to complete upgrade package ru.example.notes. Rollback.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(baseDirectory() / ".upgrade"));
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
}

TEST_F(ControllerRecovery, AFailedInstallRecoveryBecomesARemovalAtTheNextStart)
{
    store("1.0-1");
    writeState(".install", "i");
    // An exception thrown by a slot leaves the signal call and so breaks off the completion after
    // the package is stored. The scoped connection also ends by itself should the test stop early.
    boost::signals2::scoped_connection failing =
        controller->installed.connect([](const PackageRecord &) { throw std::runtime_error("slot failed"); });

    sanitize();

    // The state file changes its name from .install to an empty .remove, which the second run
    // reads as a removal that does not keep data.
    EXPECT_EQ(read(baseDirectory() / ".remove"), "");
    EXPECT_FALSE(fs::exists(baseDirectory() / ".install"));
    failing.disconnect();

    sanitize();

    EXPECT_FALSE(controller->isPackageInstalled(Id));
    EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{});
}
