/*
 * Runs the real daemon program and checks how it ends on signals and what happens when a second
 * instance is started beside it.
 */
#include "tests/DaemonProcessTest.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

using DaemonEntry = DaemonTests::DaemonProcessTest;

} // namespace

TEST_F(DaemonEntry, OwnsItsNameUntilAStopSignalEndsItCleanlyWhileOtherSignalsKeepTheirDefault)
{
    // SIGHUP is not handled, so it kills the process and gives 128 + 1 = 129.
    const std::vector<std::pair<int, int>> signalToStatus{
        {SIGTERM, 0},
        {SIGINT, 0},
        {SIGHUP, 128 + SIGHUP},
    };
    for (const auto &[signal, status] : signalToStatus) {
        auto daemon = startDaemon();
        ping();
        EXPECT_EQ(daemon->stop(signal, 10s), status) << strsignal(signal) << "\n" << log();
    }
    EXPECT_EQ(log().find("[E] "), std::string::npos) << log();
}

TEST_F(DaemonEntry, SecondInstanceFailsWithAnErrorLineAndLeavesTheFirstServing)
{
    auto first = startDaemon();

    Process::Options options;
    // Bounds the run in case the second instance keeps serving instead of failing.
    options.timeout = 30s;
    const ProcessResult second = Process::run({PKM_DAEMON_PROGRAM}, options);

    EXPECT_EQ(second.exitCode, 1);
    // Searching backwards from position 0 matches only at the very start of the output.
    EXPECT_EQ(second.out.rfind("[E] ", 0), 0u) << second.out;
    ping();
    EXPECT_EQ(first->stop(SIGTERM, 10s), 0);
}
