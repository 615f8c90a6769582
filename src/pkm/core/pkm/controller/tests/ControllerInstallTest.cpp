/*
 * Runs the fixture's controller through fresh installs, both accepted and refused, and compares
 * what each one leaves behind. A test builds a package in memory, hands it to install, and then
 * reads recorders shared through the fixture: the journal for install steps, the event list for
 * controller signals, and the call lists for the launcher, hooks and notifications. Disk state is
 * read back below a test root. Lists are mostly compared whole, so an extra, missing or reordered
 * entry fails a test just as a wrong one does.
 */
#include "ControllerFixture.h"

using namespace Core::PKM;
using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using ControllerInstall = ControllerFixture;

} // namespace
TEST_F(ControllerInstall, InstallsThroughEveryStepAndAnnouncesThePackageOnce)
{
    // The three older keys end up as numbered record fields, OLD0 under prev_key_ids.0 and OLD2
    // under prev_key_ids.2. Checking the first and the last catches a shifted index as well as a
    // shortened list.
    const auto developerPackage =
        std::make_shared<FilesPackage>(Id, "1.0-1", PackageDeveloper("KEY1", "regular", {"OLD0", "OLD1", "OLD2"}),
                                       FilesPackage::Files{{"bin/notes", "#!/bin/sh\n"}});
    // One extra field collides with a value taken from the package's developer and one does not.
    // The record must keep KEY1 over FORGED yet still accept store.origin, so callers can add
    // fields but cannot replace the certificate.
    const auto parameters = Parameters().withExtraDatabaseData({{"certificate.id", "FORGED"}, {"store.origin", "x"}});

    capturedOutput([&] { controller->install(developerPackage, parameters); });

    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"preExtract.run ru.example.notes", "trust.run ru.example.notes",
                                        "bind.run ru.example.notes", "postDeploy.run ru.example.notes 1.0-1"}));
    EXPECT_EQ(calls(*launcher),
              (std::vector<std::string>{"updatingStarted ru.example.notes", "updatingFinished ru.example.notes"}));
    EXPECT_EQ(events.entries(), (std::vector<std::string>{"installed ru.example.notes 1.0-1"}));
    const PackageRecord record = controller->getPackage(Id);
    EXPECT_EQ(record.at("certificate.id"), "KEY1");
    EXPECT_EQ(record.at("store.origin"), "x");
    EXPECT_EQ(record.at("prev_key_ids.0"), "OLD0");
    EXPECT_EQ(record.at("prev_key_ids.2"), "OLD2");
    // The packaged file bin/notes becomes reachable as /usr/bin/notes below the test root.
    EXPECT_EQ(read(root("/usr/bin/notes")), "#!/bin/sh\n") << "the mapping of the installed version";
    EXPECT_EQ(calls(*hooks), (std::vector<std::string>{"OnInstall"}));
    EXPECT_EQ(calls(*notifications), (std::vector<std::string>{"NotifyInstallSuccess ru.example.notes"}));
    // The leading digit tells the operation: 0 here, 1 after an upgrade and 2 after a removal in
    // the sibling tests.
    EXPECT_EQ(registry(), (std::vector<std::string>{"0 ru.example.notes KEY1"}));
    EXPECT_EQ(names(baseDirectory()), (std::vector<std::string>{"1.0-1", "current"})) << "no state file is left";
    EXPECT_EQ(names(configuration.pkmTempDirectory()), std::vector<std::string>{});
}

TEST_F(ControllerInstall, ARefusedInstallRevertsEveryUndoableStepAndLeavesNothing)
{
    struct Case {
        std::string name;
        std::function<void()> refuse;
        std::vector<std::string> ran;
    };
    const Common::Error refusal(Common::ErrorCode::SignatureVerificationFailed, "bad signature");
    const std::vector<Case> cases{
        {"first pre-extract check", [&] { preExtract->refusal = refusal; }, {"preExtract.run ru.example.notes"}},
        {"last pre-install step",
         [&] { bindSource->refusal = refusal; },
         {"preExtract.run ru.example.notes", "trust.run ru.example.notes", "bind.run ru.example.notes"}},
    };
    for (const auto &c : cases) {
        // The cases share one fixture. A refusal left over from the first case would stop the
        // second one before it reached the bind step.
        preExtract->refusal.reset();
        bindSource->refusal.reset();
        journal.clear();
        events.clear();
        c.refuse();

        const std::string log = expectError([&] { controller->install(package("1.0-1"), Parameters()); },
                                            Common::ErrorCode::SignatureVerificationFailed, "bad signature");

        // The same three reverts are expected whichever step refused. In the first case trust and
        // bind did not run and are reverted all the same, so a revert has to cope with a step that
        // was not done. Their order is the reverse of the install order.
        std::vector<std::string> expected = c.ran;
        expected.insert(expected.end(), {"postDeploy.revert ru.example.notes", "bind.revert ru.example.notes",
                                         "trust.revert ru.example.notes"});
        EXPECT_EQ(journal.entries(), expected) << c.name;
        EXPECT_EQ(events.entries(), (std::vector<std::string>{"installFailed ru.example.notes bad signature"}));
        EXPECT_NE(log.find("[E] Can not prepare package: ru.example.notes\n[E] bad signature\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(configuration.pkmTempDirectory())) << c.name;
        EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{}) << c.name;
    }
    // Notifications are not cleared between the cases, so the two refusals add up to two entries.
    EXPECT_EQ(calls(*notifications), (std::vector<std::string>{"NotifyInstallFailure ru.example.notes",
                                                               "NotifyInstallFailure ru.example.notes"}));
    EXPECT_TRUE(calls(*hooks).empty());
    EXPECT_EQ(calls(*launcher).back(), "updatingFinished ru.example.notes") << "the animation ends on failure too";
}

TEST_F(ControllerInstall, InstallingAnInstalledPackageIsRefusedWithoutTouchingIt)
{
    installed("1.0-1");

    expectError([&] { controller->install(package("2.0-1"), Parameters()); }, Common::ErrorCode::Internal,
                "Package ru.example.notes already installed");

    // The filter matches the start of an entry and so covers both trust.run and trust.revert. A
    // revert here would strip the working 1.0-1 of its trust.
    EXPECT_EQ(journal.entriesOf("trust"), std::vector<std::string>{}) << "no revert of the installed package";
    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "1.0-1");
}

TEST_F(ControllerInstall, WithoutNotificationsAnInstallStillAnnouncesAndRecordsItself)
{
    capturedOutput([&] { controller->install(package("1.0-1"), Parameters().withShowNotifications(false)); });

    EXPECT_EQ(events.entries(), (std::vector<std::string>{"installed ru.example.notes 1.0-1"}));
    EXPECT_EQ(registry(), (std::vector<std::string>{"0 ru.example.notes KEY1"}));
    EXPECT_TRUE(calls(*notifications).empty());
}

TEST_F(ControllerInstall, AFailingRegistryWriteOnlyWarns)
{
    // A directory standing where the lock file belongs makes the registry write fail, while the
    // package database stays usable.
    fs::create_directories(root("/var/lib/pkm/registry.lock"));

    const std::string log = capturedOutput([&] { controller->install(package("1.0-1"), Parameters()); });

    EXPECT_TRUE(controller->isPackageInstalled(Id));
    EXPECT_NE(log.find("[W] Couldn't add a package record to the registry: ru.example.notes\n"), std::string::npos)
        << log;
}

// The record is written before the flush that precedes the hooks, yet only for an install that
// the hooks let complete.
TEST_F(ControllerInstall, AnInstallFailedByAnUnreadableHookDirectoryLeavesNoRegistryRecord)
{
    // A regular file at this path cannot be listed as a directory, whatever rights the test runs
    // with. Changed permissions would not stop a run as root.
    fs::remove_all(configuration.pkmHookDirectory());
    std::ofstream(configuration.pkmHookDirectory()) << "not a directory";

    capturedOutput([&] { EXPECT_THROW(controller->install(package("1.0-1"), Parameters()), Common::Error); });

    EXPECT_EQ(registry(), std::vector<std::string>{});
    // The assertion ends the test before front() is called on an empty list, which would be
    // undefined.
    ASSERT_EQ(events.entries().size(), 1u);
    EXPECT_TRUE(events.entries().front().starts_with("installFailed ru.example.notes")) << events.entries().front();
}

TEST_F(ControllerInstall, IdsAndVersionsThatAreNoPathElementAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        std::shared_ptr<Package> package;
        Common::ErrorCode code;
        std::string message;
    };
    // The version comes first in package(), then the id. Appended to the database directory, the
    // id ../escaped would name a sibling of it, which is the path checked after the loop.
    const std::vector<Case> cases{
        {package("1.0-1", "../escaped"), Common::ErrorCode::BadPackageID, "Bad package id: '../escaped'"},
        {package("../1.0", Id), Common::ErrorCode::BadPackageVersion, "Bad package version: '../1.0'"},
    };
    for (const auto &c : cases) {
        expectError([&] { controller->install(c.package, Parameters()); }, c.code, c.message);
        expectError([&] { controller->upgrade(c.package, Parameters()); }, c.code, c.message);
    }
    EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(configuration.pkmDatabaseDirectory().parent_path() / "escaped"));
    // Not even reverts may show up, since these would be handed the bad id as well.
    EXPECT_EQ(journal.entries(), std::vector<std::string>{});
}
