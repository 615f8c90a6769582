/*
 * Ends the daemon at a chosen step of an install, an upgrade or a removal, and checks that the
 * next start brings the package to one whole version or to none. Each case installs version 1.0
 * first if it needs one, starts a daemon that ends itself at the named point, sends the request
 * and reads the state file left behind. An ordinary daemon is then started on the same files, and
 * its result is compared with the expected version. The state must be read before that start,
 * which recovers from it.
 */
#include "support/DaemonProcess.h"

#include <csignal>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// The exit status of a daemon that ended itself at its crash point; another status means that it
// ended for a different reason.
constexpr int CrashStatus = 86;

enum class Operation { Install, Upgrade, Remove };

struct CrashPoint {
    std::string name;
    Operation operation;
    /// Where the crashing daemon ends itself; empty: the test kills it while the upgrade waits.
    std::string point;
    /// Whether the request is answered before the crash (the upgrade's completion comes later).
    bool answered;
    /// The state file that the crash leaves, with its content; empty when none is left.
    std::string left;
    /// The version installed once the next start has recovered; nothing for an absent package.
    std::optional<std::string> recovered;
};

// Lets the test framework print a case by its name instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const CrashPoint &point)
{
    return out << point.name;
}

class DaemonCrash : public DaemonProcess, public testing::WithParamInterface<CrashPoint> {
protected:
    // Without a point the variable stays unset, and the daemon runs on until it is stopped.
    void startCrashingDaemon(const std::string &point = {})
    {
        Process::Options options;
        if (!point.empty())
            options.env["PKM_TEST_CRASH_POINT"] = point;
        startDaemon(PKM_CRASHING_DAEMON_PROGRAM, options);
    }

    void stopDaemon()
    {
        client.reset();
        ASSERT_EQ(daemon->stop(SIGTERM, 30s), 0) << log();
    }

    void installFirstVersion()
    {
        startCrashingDaemon();
        capturedOutput([&] { install(signedViewer("1.0")); });
        stopDaemon();
    }

    /// "<file>=<content>" of the package's state file, empty when there is none.
    std::string stateLeft() const
    {
        // The files are read directly, as no daemon is running by then. An empty state file gives
        // ".remove=", which differs from the empty string for no file at all.
        const Core::Configuration configuration;
        const auto base = Core::PKM::DatabasePathResolver(configuration).packageBaseDirectory(kViewerId);
        for (const char *file : {".install", ".upgrade", ".remove"}) {
            if (std::filesystem::exists(base / file))
                return std::string(file) + "=" + read(base / file);
        }
        return {};
    }

    void request(Operation operation)
    {
        if (operation == Operation::Remove)
            remove(kViewerId);
        else
            install(signedViewer(operation == Operation::Install ? "1.0" : "2.0"));
    }
};

} // namespace

TEST_P(DaemonCrash, TheNextStartLeavesThePackageWholeAtOneVersionOrGone)
{
    const CrashPoint &crash = GetParam();
    if (crash.operation != Operation::Install)
        installFirstVersion();
    // The delay of 600000 ms, ten minutes, holds the upgrade in its wait for the application to
    // end, so that the kill falls inside that wait.
    if (crash.point.empty())
        startRuntimeService(R"({"methods": {"WaitForNotRunning": {"delayMs": 600000}}})");
    startCrashingDaemon(crash.point);

    bool answered = true;
    // A daemon that dies before it replies makes the call throw, which counts as not answered.
    try {
        request(crash.operation);
    } catch (const sdbus::Error &) {
        answered = false;
    }
    EXPECT_EQ(answered, crash.answered) << log();
    if (crash.point.empty()) {
        ASSERT_TRUE(waitFor([&] { return package() && package()->at("general.version") == "2.0-3"; }));
        // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
        EXPECT_EQ(daemon->stop(SIGKILL), 128 + SIGKILL);
        // Replaces the delaying service, so that the recovery does not meet the ten-minute wait.
        startRuntimeService();
    } else {
        EXPECT_EQ(waitForExit(), CrashStatus) << log();
    }

    EXPECT_EQ(stateLeft(), crash.left);

    startDaemon();

    expectConsistent(crash.recovered);
}

// An install left at "c" is undone, and one at "i" is kept. An upgrade left at "c" or "p" falls
// back to 1.0-3, while "i" and "u" go forward to 2.0-3. A removal that has begun is finished in
// each case.
INSTANTIATE_TEST_SUITE_P(
    EveryStepBoundary, DaemonCrash,
    testing::Values(
        CrashPoint{"InstallBeforeExtraction", Operation::Install, "pre-extract", false, ".install=c", std::nullopt},
        CrashPoint{"InstallAfterExtraction", Operation::Install, "pre-install", false, ".install=c", std::nullopt},
        CrashPoint{"InstallStored", Operation::Install, "post-deploy", false, ".install=i", "1.0-3"},
        CrashPoint{"InstallAnnounced", Operation::Install, "installed", false, ".install=i", "1.0-3"},
        CrashPoint{"UpgradeBeforeExtraction", Operation::Upgrade, "pre-extract", false, ".upgrade=c", "1.0-3"},
        CrashPoint{"UpgradeAfterExtraction", Operation::Upgrade, "pre-install", false, ".upgrade=c", "1.0-3"},
        CrashPoint{"UpgradeStaged", Operation::Upgrade, "upgrade-prepared", false, ".upgrade=p", "1.0-3"},
        CrashPoint{"UpgradeWaiting", Operation::Upgrade, "", true, ".upgrade=i", "2.0-3"},
        CrashPoint{"UpgradeSwitched", Operation::Upgrade, "post-deploy", true, ".upgrade=u", "2.0-3"},
        CrashPoint{"UpgradeDeployed", Operation::Upgrade, "post-upgrade", true, ".upgrade=u", "2.0-3"},
        CrashPoint{"UpgradeAnnounced", Operation::Upgrade, "upgraded", true, ".upgrade=u", "2.0-3"},
        CrashPoint{"RemoveUndeploying", Operation::Remove, "post-deploy-revert", false, ".remove=", std::nullopt},
        CrashPoint{"RemoveUntrusting", Operation::Remove, "pre-install-revert", false, ".remove=", std::nullopt},
        CrashPoint{"RemoveStoredNoMore", Operation::Remove, "post-remove", false, "", std::nullopt},
        CrashPoint{"RemoveAnnounced", Operation::Remove, "removed", false, "", std::nullopt}),
    [](const testing::TestParamInfo<CrashPoint> &info) { return info.param.name; });
