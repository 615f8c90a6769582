#include "ControllerFixture.h"

using namespace Core::PKM;
using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using ControllerInstall = ControllerFixture;

std::vector<std::string> ofList(const std::vector<std::string> &entries, const std::string &prefix)
{
    std::vector<std::string> result;
    for (const auto &entry : entries) {
        if (entry.starts_with(prefix))
            result.push_back(entry);
    }
    return result;
}

/// The runtime manager's client, which also keeps the callbacks of every wait for as long as it
/// lives: the bus library does so now and then with a call whose answer came back quickly.
class CallbackKeepingRuntimeManager final : public ILaunchwrightProxy {
public:
    explicit CallbackKeepingRuntimeManager(ILaunchwrightProxy &client)
        : m_client(client)
    {
    }

    void terminate(const std::string &id) noexcept override { m_client.terminate(id); }
    void preventLaunch(const std::string &id) noexcept override { m_client.preventLaunch(id); }
    void allowLaunch(const std::string &id) noexcept override { m_client.allowLaunch(id); }
    void waitForNotRunning(const std::string &id) noexcept override { m_client.waitForNotRunning(id); }
    void waitForNotRunningAsync(const std::string &id, const OnSuccess &onSuccess,
                                const OnError &onError) const override
    {
        m_kept.emplace_back(onSuccess, onError);
        m_client.waitForNotRunningAsync(id, onSuccess, onError);
    }

private:
    ILaunchwrightProxy &m_client;
    mutable std::vector<std::pair<OnSuccess, OnError>> m_kept;
};

} // namespace

TEST_F(ControllerInstall, InstallsThroughEveryStepAndAnnouncesThePackageOnce)
{
    const auto developerPackage =
        std::make_shared<FilesPackage>(Id, "1.0-1", PackageDeveloper("KEY1", "regular", {"OLD0", "OLD1", "OLD2"}),
                                       FilesPackage::Files{{"bin/notes", "#!/bin/sh\n"}});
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
    EXPECT_EQ(read(root("/usr/bin/notes")), "#!/bin/sh\n") << "the mapping of the installed version";
    EXPECT_EQ(calls(*hooks), (std::vector<std::string>{"OnInstall"}));
    EXPECT_EQ(calls(*notifications), (std::vector<std::string>{"NotifyInstallSuccess ru.example.notes"}));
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
        preExtract->refusal.reset();
        bindSource->refusal.reset();
        journal.clear();
        events.clear();
        c.refuse();

        const std::string log = expectError([&] { controller->install(package("1.0-1"), Parameters()); },
                                            Common::ErrorCode::SignatureVerificationFailed, "bad signature");

        std::vector<std::string> expected = c.ran;
        expected.insert(expected.end(), {"postDeploy.revert ru.example.notes", "bind.revert ru.example.notes",
                                         "trust.revert ru.example.notes"});
        EXPECT_EQ(journal.entries(), expected) << c.name;
        EXPECT_EQ(events.entries(), (std::vector<std::string>{"installFailed ru.example.notes bad signature"}));
        EXPECT_NE(log.find("[E] Can not prepare package: ru.example.notes\n[E] bad signature\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(configuration.pkmTempDirectory())) << c.name;
        EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{}) << c.name;
    }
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

    EXPECT_EQ(ofList(journal.entries(), "trust"), std::vector<std::string>{}) << "no revert of the installed package";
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
    fs::create_directories(root("/var/lib/pkm/registry.lock"));

    const std::string log = capturedOutput([&] { controller->install(package("1.0-1"), Parameters()); });

    EXPECT_TRUE(controller->isPackageInstalled(Id));
    EXPECT_NE(log.find("[W] Couldn't add a package record to the registry: ru.example.notes\n"), std::string::npos)
        << log;
}

TEST_F(ControllerInstall, IdsAndVersionsThatAreNoPathElementAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        std::shared_ptr<Package> package;
        Common::ErrorCode code;
        std::string message;
    };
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
    EXPECT_EQ(journal.entries(), std::vector<std::string>{});
}

TEST_F(ControllerInstall, AnUpgradeReturnsOnceStagedAndCompletesWhenTheApplicationHasEnded)
{
    installed("1.0-1");
    restartRuntimeService(R"({"methods": {"WaitForNotRunning": {"delayMs": 1500}}})");

    capturedOutput([&] { controller->upgrade(package("2.0-1"), Parameters()); });

    EXPECT_EQ(events.entries(), (std::vector<std::string>{"upgradePrepared 1.0-1 2.0-1"}));
    EXPECT_EQ(read(baseDirectory() / ".upgrade"), "i");
    EXPECT_TRUE(controller->checkPackageHasPendingUpgrade(Id));
    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "2.0-1");
    EXPECT_EQ(read(root("/usr/bin/ru.example.notes")), "#!/bin/sh\necho 1.0-1\n") << "the old version still serves";
    EXPECT_EQ(tasks.size(), 0u) << "the completion waits for the application";

    ASSERT_TRUE(tasks.runNext());
    EXPECT_EQ(events.entries(), (std::vector<std::string>{"upgradePrepared 1.0-1 2.0-1", "upgraded 1.0-1 2.0-1"}));
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
    EXPECT_EQ(read(root("/usr/bin/ru.example.notes")), "#!/bin/sh\necho 2.0-1\n");
    EXPECT_EQ(names(baseDirectory()), (std::vector<std::string>{"2.0-1", "current"}));
    EXPECT_EQ(calls(*runtime),
              (std::vector<std::string>{"PreventLaunch ru.example.notes", "WaitForNotRunning ru.example.notes",
                                        "AllowLaunch ru.example.notes"}));
    EXPECT_EQ(ofList(journal.entries(), "post"), (std::vector<std::string>{"postDeploy.run ru.example.notes 2.0-1",
                                                                           "postUpgrade.run ru.example.notes 2.0-1"}));
    EXPECT_EQ(calls(*hooks), (std::vector<std::string>{"OnInstall", "OnUpgrade"}));
    EXPECT_EQ(calls(*notifications), (std::vector<std::string>{"NotifyInstallSuccess ru.example.notes",
                                                               "NotifyPrepareUpgradeSuccess ru.example.notes",
                                                               "NotifyUpgradeSuccess ru.example.notes"}));
    EXPECT_EQ(registry().back(), "1 ru.example.notes KEY1");
}

TEST_F(ControllerInstall, AnUpgradeWhoseWaitFailsIsStillCompleted)
{
    installed("1.0-1");
    runtime.reset();

    const std::string log = capturedOutput([&] {
        controller->upgrade(package("2.0-1"), Parameters());
        ASSERT_TRUE(tasks.runNext());
    });

    EXPECT_NE(log.find("[W] Force an action to be performed when the application terminates\n"), std::string::npos)
        << log;
    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "2.0-1");
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
    EXPECT_FALSE(fs::exists(baseDirectory() / ".upgrade"));
}

// The package holds the private copy of the package file, which must not outlive the upgrade.
TEST_F(ControllerInstall, ACompletedUpgradeLetsGoOfItsPackageWhoeverStillHoldsTheWait)
{
    installed("1.0-1");
    CallbackKeepingRuntimeManager runtimeManager(*launchwright);
    controller = makeController(runtimeManager);
    std::weak_ptr<Package> upgrade;
    capturedOutput([&] {
        const auto newVersion = package("2.0-1");
        upgrade = newVersion;
        controller->upgrade(newVersion, Parameters());
    });
    ASSERT_FALSE(upgrade.expired()) << "the waiting completion holds the package";

    ASSERT_TRUE(tasks.runNext());
    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "2.0-1");
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
    EXPECT_TRUE(upgrade.expired());
    controller.reset();
}

TEST_F(ControllerInstall, UpgradesThatCannotReplaceTheInstalledVersionAreRefusedBeforeExtraction)
{
    installed("2.0-1");
    struct Case {
        std::string id;
        std::string version;
        Common::ErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases{
        {"ru.example.other", "1.0-1", Common::ErrorCode::PackageNotExist,
         "Attempt to upgrade non-existent package: ru.example.other"},
        {Id, "2.0-1", Common::ErrorCode::SamePackageIsInstalled,
         "Package with the same version is already installed: ru.example.notes"},
        {Id, "1.5-1", Common::ErrorCode::DowngradeAttempt, "Attempt to downgrade package: ru.example.notes"},
    };
    const std::string recordBefore = read(resolver.packageTalvorPkgFile(Id, UsingPackageDirectory::Current));
    for (const auto &c : cases) {
        events.clear();
        expectError([&] { controller->upgrade(package(c.version, c.id), Parameters()); }, c.code, c.message);
        EXPECT_EQ(events.entries(),
                  (std::vector<std::string>{"prepareUpgradeFailed " + c.id + " " + c.version + " " + c.message}));
    }
    EXPECT_EQ(ofList(journal.entries(), "preExtract"), std::vector<std::string>{});
    EXPECT_EQ(ofList(journal.entries(), "postDeploy"), std::vector<std::string>{}) << "nothing deployed is reverted";
    EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{Id});
    EXPECT_EQ(names(baseDirectory()), (std::vector<std::string>{"2.0-1", "current"}));
    EXPECT_EQ(read(resolver.packageTalvorPkgFile(Id, UsingPackageDirectory::Current)), recordBefore);
}

TEST_F(ControllerInstall, ASecondUpgradeWhileOneIsPendingIsRefusedAndTheFirstStillCompletes)
{
    pendingUpgrade("1.0-1", "2.0-1");

    expectError([&] { controller->upgrade(package("3.0-1"), Parameters()); }, Common::ErrorCode::InvalidArguments,
                "An upgrade of the package is already pending: ru.example.notes");
    EXPECT_EQ(read(baseDirectory() / ".upgrade"), "i");
    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "2.0-1");

    // The application ends: the runtime manager answers the wait.
    restartRuntimeService();
    capturedOutput([&] { ASSERT_TRUE(tasks.runNext()); });
    EXPECT_EQ(events.entries().back(), "upgraded 1.0-1 2.0-1");
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
}

TEST_F(ControllerInstall, ACompletionDroppedUnrunLeavesTheUpgradeToTheNextStart)
{
    pendingUpgrade("1.0-1", "2.0-1");
    runtime.reset();
    // The runtime manager's connection drops: the wait fails and posts the completion, which a
    // stopping worker drops.
    ASSERT_TRUE(waitFor([&] { return tasks.size() == 1; }));
    tasks.clear();
    EXPECT_EQ(read(baseDirectory() / ".upgrade"), "i");

    controller.reset();
    controller = makeController();
    capturedOutput([&] { controller->sanitize(); });

    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "2.0-1");
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
    EXPECT_FALSE(fs::exists(baseDirectory() / ".upgrade"));
}
