/*
 * Checks how the controller removes packages, whether asked directly, by a removed trust source,
 * or while an upgrade is still waiting. A direct removal first stops the application through the
 * runtime manager, then reverts the install steps and drops the database entry. Removal of a
 * source arrives on a foreign thread and is queued as a task, which the tests run by hand with
 * runNext.
 */
#include "ControllerFixture.h"

#include <thread>

using namespace Core::PKM;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

using ControllerRemove = ControllerFixture;

} // namespace

TEST_F(ControllerRemove, EndsTheApplicationFirstAndUndoesEveryStepBeforeTheDatabaseEntryGoes)
{
    installed("1.0-1");
    std::string stateDuringRemoval;
    // The state file disappears with the package, so it has to be read in the middle of the
    // removal. Finding k there shows that the entry still exists during the last revert and that
    // an interrupted removal would still know to keep the data.
    trustSource->onRevert = [&](const std::string &) { stateDuringRemoval = read(baseDirectory() / ".remove"); };

    capturedOutput([&] { controller->remove(Id, Parameters().withKeepUserData(true)); });

    EXPECT_EQ(calls(*runtime),
              (std::vector<std::string>{"PreventLaunch ru.example.notes", "Terminate ru.example.notes",
                                        "WaitForNotRunning ru.example.notes", "AllowLaunch ru.example.notes"}));
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"postDeploy.revert ru.example.notes", "bind.revert ru.example.notes",
                                        "trust.revert ru.example.notes", "postRemove.run ru.example.notes keep"}));
    EXPECT_EQ(stateDuringRemoval, "k");
    EXPECT_EQ(events.entries(), (std::vector<std::string>{"removed ru.example.notes"}));
    // The first entry comes from the setup: installed() leaves its hook and notification calls in
    // the lists, while the journal and the events start empty.
    EXPECT_EQ(calls(*hooks), (std::vector<std::string>{"OnInstall", "OnRemove ru.example.notes"}));
    EXPECT_EQ(registry(), (std::vector<std::string>{"2 ru.example.notes KEY1"}));
    EXPECT_FALSE(controller->isPackageInstalled(Id));
    EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root("/usr/bin/ru.example.notes")));
    EXPECT_EQ(calls(*notifications), (std::vector<std::string>{"NotifyInstallSuccess ru.example.notes"}))
        << "a removal notifies nobody";
}

TEST_F(ControllerRemove, AnUnknownPackageFailsAfterTheRuntimeManagerWasToldAndLeavesNothingBehind)
{
    expectError([&] { controller->remove(Id, Parameters()); }, Common::ErrorCode::PackageNotExist,
                "Package ru.example.notes not installed");

    // The application is stopped before the missing package is noticed. AllowLaunch must follow
    // even on this failure, or the id would stay blocked.
    EXPECT_EQ(calls(*runtime),
              (std::vector<std::string>{"PreventLaunch ru.example.notes", "Terminate ru.example.notes",
                                        "WaitForNotRunning ru.example.notes", "AllowLaunch ru.example.notes"}));
    EXPECT_EQ(events.entries(),
              (std::vector<std::string>{"removeFailed ru.example.notes Package ru.example.notes not installed"}));
    EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{});
}

TEST_F(ControllerRemove, AnIdThatIsNoPathElementIsRefusedBeforeAnythingHappens)
{
    // This is the directory the id would lead to from inside the database, so a removal that
    // followed it would delete something real.
    fs::create_directories(configuration.pkmDatabaseDirectory().parent_path() / "victim");

    expectError([&] { controller->remove("../victim", Parameters()); }, Common::ErrorCode::BadPackageID,
                "Bad package id: '../victim'");

    EXPECT_TRUE(fs::exists(configuration.pkmDatabaseDirectory().parent_path() / "victim"));
    EXPECT_TRUE(calls(*runtime).empty());
}

TEST_F(ControllerRemove, ARemovedSourceTakesItsPackagesWithItOnThePackageWorker)
{
    installed("1.0-1", "ru.example.second");
    std::thread proxyThread([this] {
        trustedSources.sourceRemoved(PackageSource("SRC", "CN=Source", {"ru.example.gone", "ru.example.second"}));
    });
    // Joining first makes the next check meaningful: the signal has been delivered in full, and
    // still nothing is removed.
    proxyThread.join();
    EXPECT_TRUE(controller->isPackageInstalled("ru.example.second")) << "nothing happens off the worker";

    const std::string log = capturedOutput([&] { ASSERT_TRUE(tasks.runNext()); });

    EXPECT_FALSE(controller->isPackageInstalled("ru.example.second"));
    EXPECT_NE(log.find("[W] Package ru.example.gone not installed\n"), std::string::npos) << log;
    // The missing package is listed first on purpose. Its failure is reported and the loop goes on
    // to the installed one.
    EXPECT_EQ(events.entries(),
              (std::vector<std::string>{"removeFailed ru.example.gone Package ru.example.gone not installed",
                                        "removed ru.example.second"}));
}

TEST_F(ControllerRemove, RemovingWhileAnUpgradeWaitsLeavesTheCompletionNothingToSwitch)
{
    pendingUpgrade("1.0-1", "2.0-1");

    capturedOutput([&] {
        controller->remove(Id, Parameters());
        // The restarted service answers the open wait, which queues the completion of an upgrade
        // whose files are already gone.
        restartRuntimeService();
        ASSERT_TRUE(tasks.runNext());
    });

    EXPECT_FALSE(controller->isPackageInstalled(Id));
    EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{});
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test
    // that leaves the error text open.
    EXPECT_EQ(events.entries().back().rfind("upgradeFailed 2.0-1 ", 0), 0u) << events.entries().back();
}
