#include "common/LogRateLimit.h"

#include <gtest/gtest.h>

using Common::LogRateLimit;
using namespace std::chrono_literals;

namespace {

const LogRateLimit::Clock::time_point start{};

} // namespace

TEST(LogRateLimit, ACallerGetsItsLinesPerWindowAndHearsOfTheDroppedOnesInTheNext)
{
    LogRateLimit limit(2, 1min);
    EXPECT_EQ(limit.admit("nobody", start), 0u);
    EXPECT_EQ(limit.admit("nobody", start + 1s), 0u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(limit.admit("nobody", start + 2s));
    EXPECT_EQ(limit.admit("root", start + 3s), 0u) << "another caller keeps its own budget";
    EXPECT_FALSE(limit.admit("nobody", start + 59s));

    EXPECT_EQ(limit.admit("nobody", start + 60s), 1001u);
    EXPECT_EQ(limit.admit("nobody", start + 61s), 0u);
    EXPECT_FALSE(limit.admit("nobody", start + 62s));

    EXPECT_EQ(LogRateLimit::droppedNote(0), "");
    EXPECT_EQ(LogRateLimit::droppedNote(1), " (1 earlier line of this caller dropped)");
    EXPECT_EQ(LogRateLimit::droppedNote(1001), " (1001 earlier lines of this caller dropped)");
}

TEST(LogRateLimit, CallersBeyondTheTableShareOneBudgetUntilQuietOnesAreForgotten)
{
    LogRateLimit limit(1, 1min, 2);
    EXPECT_EQ(limit.admit(":1.1", start), 0u);
    EXPECT_EQ(limit.admit(":1.2", start), 0u);
    // A caller that changes its name gets no more lines than one budget holds.
    EXPECT_EQ(limit.admit(":1.3", start + 1s), 0u);
    EXPECT_FALSE(limit.admit(":1.4", start + 1s));
    EXPECT_FALSE(limit.admit(":1.5", start + 2s));
    EXPECT_FALSE(limit.admit(":1.1", start + 2s)) << "a known caller keeps its own spent budget";

    // :1.1 owes a note and is kept; :1.2 was quiet for a window and makes room.
    EXPECT_EQ(limit.admit(":1.6", start + 61s), 0u);
    EXPECT_EQ(limit.admit(":1.1", start + 61s), 1u);
    EXPECT_EQ(limit.admit(":1.7", start + 62s), 2u) << "the shared budget's dropped lines";
}
