/*
 * Takes one signed package through install, upgrade, refused downgrade and removal, with a daemon
 * process where other tests use a fake. The steps check the operation's {status, error} changes
 * and, where the package changes, the version that the controller then lists.
 */
#include "StoreFixture.h"

#include "support/DaemonProcess.h"

using Core::Operation;
using TestSupport::waitFor;

namespace {

class ControllerPkmDaemonTest : public StoreTests::StoreFixtureOn<TestSupport::DaemonProcess> {
protected:
    // Returns the operation once its status is 100 or more. That includes 101, Failed, so a
    // refused operation ends the wait too.
    Operation run(int32_t type, const std::string &version = {})
    {
        auto made = operation(type, TestSupport::kViewerId);
        if (!version.empty())
            made.setPackagePath(TestSupport::signedViewer(version).string());
        controller->enqueue(made);
        EXPECT_TRUE(
            waitFor([&] { return changesOf(made).back().status >= Operation::Done; }, std::chrono::seconds(120)))
            << log();
        return made;
    }

    std::optional<std::string> listedVersion()
    {
        for (const auto &record : controller->installedPackages())
            if (record.at("general.id") == TestSupport::kViewerId)
                return record.at("general.version");
        return std::nullopt;
    }
};

TEST_F(ControllerPkmDaemonTest, InstallsUpgradesAndRemovesASignedPackageFollowingItsSignals)
{
    startDaemon();
    startController();
    ASSERT_EQ(listedVersion(), std::nullopt);

    const auto install = run(Operation::Install, "1.0");
    EXPECT_EQ(changesOf(install), sequence(install, {{0, 0}, {10, 0}, {100, 0}})) << log();
    // The list follows the package signal, which may arrive after the reply that ended the
    // operation, hence the wait.
    EXPECT_TRUE(waitFor([&] { return listedVersion() == "1.0-3"; })) << listedVersion().value_or("none");

    const auto upgrade = run(Operation::Upgrade, "2.0");
    const auto upgradeChanges = changesOf(upgrade);
    // Status 90 shows up only if the reply is handled before the upgrade signal; with the signal
    // first, the operation goes from 10 straight to 100.
    if (upgradeChanges.size() == 4)
        EXPECT_EQ(upgradeChanges, sequence(upgrade, {{0, 0}, {10, 0}, {90, 0}, {100, 0}}));
    else
        EXPECT_EQ(upgradeChanges, sequence(upgrade, {{0, 0}, {10, 0}, {100, 0}}));
    EXPECT_TRUE(waitFor([&] { return listedVersion() == "2.0-3"; })) << listedVersion().value_or("none");

    const auto downgrade = run(Operation::Install, "1.0");
    EXPECT_EQ(changesOf(downgrade), sequence(downgrade, {{0, 0}, {10, 0}, {101, 8}}));

    const auto remove = run(Operation::Remove);
    EXPECT_EQ(changesOf(remove), sequence(remove, {{0, 0}, {10, 0}, {100, 0}})) << log();
    EXPECT_TRUE(waitFor([&] { return listedVersion() == std::nullopt; }));
    // The refused downgrade is stored as well, which makes four.
    EXPECT_EQ(controller->readCompletedOperations(client).operations.size(), 4u);
}

} // namespace
