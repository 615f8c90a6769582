/*
 * Follows upgrades through their two halves. The first half checks the version, stages it beside
 * the installed one and returns; the second runs as a queued task once the runtime manager has
 * answered the wait for the application to end, and switches the versions. Tests hold the process
 * between the halves by delaying or withholding that answer, then call runNext to let the
 * completion go on. Refused, repeated and dropped upgrades are covered too, with the letter in the
 * .upgrade file showing what a later start would find.
 */
#include "ControllerFixture.h"

using namespace Core::PKM;
using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using ControllerInstall = ControllerFixture;

/// The runtime manager's client, which also keeps the callbacks of every wait for as long as it
/// lives: the bus library does so now and then with a call whose answer came back quickly.
class CallbackKeepingRuntimeManager final : public ILaunchwrightProxy {
public:
    // Only a reference is kept, so the wrapped client has to outlive this object.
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
        // Both callbacks are copied before the call is passed on, so whatever they captured stays
        // alive even after the answer has come.
        m_kept.emplace_back(onSuccess, onError);
        m_client.waitForNotRunningAsync(id, onSuccess, onError);
    }

private:
    ILaunchwrightProxy &m_client;
    // Mutable because the wait is a const method. Nothing empties the list before the object is
    // destroyed.
    mutable std::vector<std::pair<OnSuccess, OnError>> m_kept;
};

} // namespace

TEST_F(ControllerInstall, AnUpgradeReturnsOnceStagedAndCompletesWhenTheApplicationHasEnded)
{
    installed("1.0-1");
    // The delay of 1500 ms keeps the wait open during the checks of the first half. With a quick
    // answer the completion could already be queued, and the check for an empty queue would fail.
    restartRuntimeService(R"({"methods": {"WaitForNotRunning": {"delayMs": 1500}}})");

    capturedOutput([&] { controller->upgrade(package("2.0-1"), Parameters()); });

    EXPECT_EQ(events.entries(), (std::vector<std::string>{"upgradePrepared 1.0-1 2.0-1"}));
    EXPECT_EQ(read(baseDirectory() / ".upgrade"), "i");
    EXPECT_TRUE(controller->checkPackageHasPendingUpgrade(Id));
    // The package query already reports the staged 2.0-1, while the mapped script is still that of
    // 1.0-1. A caller cannot tell from the query which version is being served.
    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "2.0-1");
    EXPECT_EQ(read(root("/usr/bin/ru.example.notes")), "#!/bin/sh\necho 1.0-1\n") << "the old version still serves";
    EXPECT_EQ(tasks.size(), 0u) << "the completion waits for the application";

    // The queue was empty just before, so this call waits for the delayed answer to post the
    // completion and then runs it.
    ASSERT_TRUE(tasks.runNext());
    EXPECT_EQ(events.entries(), (std::vector<std::string>{"upgradePrepared 1.0-1 2.0-1", "upgraded 1.0-1 2.0-1"}));
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
    EXPECT_EQ(read(root("/usr/bin/ru.example.notes")), "#!/bin/sh\necho 2.0-1\n");
    EXPECT_EQ(names(baseDirectory()), (std::vector<std::string>{"2.0-1", "current"}));
    // Unlike a removal, an upgrade does not send Terminate: it keeps new launches out and waits
    // for the application to end by itself.
    EXPECT_EQ(calls(*runtime),
              (std::vector<std::string>{"PreventLaunch ru.example.notes", "WaitForNotRunning ru.example.notes",
                                        "AllowLaunch ru.example.notes"}));
    EXPECT_EQ(journal.entriesOf("post"), (std::vector<std::string>{"postDeploy.run ru.example.notes 2.0-1",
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
    // Without the service the wait ends in an error instead of an answer, and the completion has
    // to be queued on that path too. Otherwise the upgrade would stay pending.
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
    // A weak pointer watches the package without keeping it alive. The strong one below ends with
    // the lambda, so from then on what the controller and the callbacks hold decides.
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
    // The kept callbacks still exist at this point. The package can be gone only if the completion
    // itself lets go of it, rather than leaving that to the destruction of the callbacks.
    EXPECT_TRUE(upgrade.expired());
    // The controller belongs to the fixture and would outlive the local runtime manager it refers
    // to, so it has to go first.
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
    // Against the installed 2.0-1 these are an id that is not installed, an equal version and a
    // lower one, 1.5-1. Each has its own error code, so a caller can tell them apart.
    const std::vector<Case> cases{
        {"ru.example.other", "1.0-1", Common::ErrorCode::PackageNotExist,
         "Attempt to upgrade non-existent package: ru.example.other"},
        {Id, "2.0-1", Common::ErrorCode::SamePackageIsInstalled,
         "Package with the same version is already installed: ru.example.notes"},
        {Id, "1.5-1", Common::ErrorCode::DowngradeAttempt, "Attempt to downgrade package: ru.example.notes"},
    };
    // Taken before the loop so that the comparison at the end shows the installed package's file
    // unchanged after all three refusals.
    const std::string recordBefore = read(resolver.packageTalvorPkgFile(Id, UsingPackageDirectory::Current));
    for (const auto &c : cases) {
        events.clear();
        expectError([&] { controller->upgrade(package(c.version, c.id), Parameters()); }, c.code, c.message);
        EXPECT_EQ(events.entries(),
                  (std::vector<std::string>{"prepareUpgradeFailed " + c.id + " " + c.version + " " + c.message}));
    }
    EXPECT_EQ(journal.entriesOf("preExtract"), std::vector<std::string>{});
    EXPECT_EQ(journal.entriesOf("postDeploy"), std::vector<std::string>{}) << "nothing deployed is reverted";
    // The refused ru.example.other must not leave an empty directory of its own in the database.
    EXPECT_EQ(names(configuration.pkmDatabaseDirectory()), std::vector<std::string>{Id});
    EXPECT_EQ(names(baseDirectory()), (std::vector<std::string>{"2.0-1", "current"}));
    EXPECT_EQ(read(resolver.packageTalvorPkgFile(Id, UsingPackageDirectory::Current)), recordBefore);
}

TEST_F(ControllerInstall, ASecondUpgradeWhileOneIsPendingIsRefusedAndTheFirstStillCompletes)
{
    pendingUpgrade("1.0-1", "2.0-1");

    // The refusal must not clean up as an ordinary failed upgrade would: the state file and the
    // staged 2.0-1 belong to the first upgrade, which still needs both.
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
    // Dropping the queued task leaves the letter i on disk, and that is all the next start has to
    // go by.
    tasks.clear();
    EXPECT_EQ(read(baseDirectory() / ".upgrade"), "i");

    // Destroying the old controller first imitates a restart. A plain assignment would build the
    // new one while the old one still existed.
    controller.reset();
    controller = makeController();
    // The letter i means the version was fully staged, so the upgrade is completed here and not
    // rolled back.
    capturedOutput([&] { controller->sanitize(); });

    EXPECT_EQ(controller->getPackage(Id).at("general.version"), "2.0-1");
    EXPECT_FALSE(controller->checkPackageHasPendingUpgrade(Id));
    EXPECT_FALSE(fs::exists(baseDirectory() / ".upgrade"));
}
