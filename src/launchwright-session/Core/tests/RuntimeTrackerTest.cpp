// The tracker reaps every child of its process, so it runs in the helper program, never in the test.
#include "support/Process.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace {

std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

TEST(RuntimeTracker, SubprocessesMapToTheRegisteredProcessAndADaemonToNothing)
{
    const auto result = TestSupport::Process::run({LW_CORE_TEST_HELPER, "track-tree"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(sortedLines(result.out), (std::vector<std::string>{
                                     "daemon:7:",
                                     "group-sleep:0:org.example.tree",
                                     "session-sleep:0:org.example.tree",
                                     "terminated:org.example.daemonparent:0",
                                     "terminated:org.example.tree:9",
                                 }));
    EXPECT_NE(result.err.find("killed by signal 9"), std::string::npos) << result.err;
}

TEST(RuntimeTracker, ChildThatEndsBeforeItsRegistrationIsReportedOnceRegistered)
{
    const auto result = TestSupport::Process::run({LW_CORE_TEST_HELPER, "track-early-exit"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Exit status 3 as the raw status word; the child given up before registration is never reported.
    EXPECT_EQ(sortedLines(result.out), std::vector<std::string>{"terminated:org.example.early:768"});
    EXPECT_EQ(result.err.find("missing record"), std::string::npos) << result.err;
}
