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
    EXPECT_EQ(limit.admitUser(uid_t(65534), start), 0u);
    EXPECT_EQ(limit.admitUser(uid_t(65534), start + 1s), 0u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(limit.admitUser(uid_t(65534), start + 2s));
    EXPECT_EQ(limit.admitUser(uid_t(0), start + 3s), 0u) << "another caller keeps its own budget";
    EXPECT_EQ(limit.admitUser(std::nullopt, start + 3s), 0u) << "so do callers of unknown users, together";
    EXPECT_FALSE(limit.admitUser(uid_t(65534), start + 59s));

    EXPECT_EQ(limit.admitUser(uid_t(65534), start + 60s), 1001u);
    EXPECT_EQ(limit.admitUser(uid_t(65534), start + 61s), 0u);
    EXPECT_FALSE(limit.admitUser(uid_t(65534), start + 62s));

    EXPECT_EQ(LogRateLimit::droppedNote(0), "");
    EXPECT_EQ(LogRateLimit::droppedNote(1), " (1 earlier line dropped)");
    EXPECT_EQ(LogRateLimit::droppedNote(1001), " (1001 earlier lines dropped)");
}

TEST(LogRateLimit, CallersBeyondTheTableShareOneBudgetWhileEveryoneInItSpokeWithinTheWindow)
{
    LogRateLimit limit(1, 1min, 2);
    EXPECT_EQ(limit.admit("1", start), 0u);
    EXPECT_EQ(limit.admit("2", start + 1s), 0u);
    // Callers that keep coming get no more lines than one budget holds.
    EXPECT_EQ(limit.admit("3", start + 2s), 0u);
    EXPECT_FALSE(limit.admit("4", start + 2s));
    EXPECT_FALSE(limit.admit("5", start + 3s));
    EXPECT_FALSE(limit.admit("1", start + 3s)) << "a known caller keeps its own spent budget";
    EXPECT_EQ(limit.admit("6", start + 61s), 3u) << "the shared budget's dropped lines and those of \"1\", which left";
}

// The table used to keep every caller that was owed a note: enough of them pinned it, and every
// later caller shared one budget for good.
TEST(LogRateLimit, CallersOwedANoteDoNotPinTheTableAndTheirNoteIsToldByTheNextLine)
{
    LogRateLimit limit(1, 1min, 2);
    EXPECT_EQ(limit.admit("1", start), 0u);
    EXPECT_EQ(limit.admit("2", start + 1s), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(limit.admit("1", start + 2s));
        EXPECT_FALSE(limit.admit("2", start + 2s));
    }
    // "1" was quiet for a whole window and makes room; its three dropped lines are told at once.
    EXPECT_EQ(limit.admit("3", start + 61s), 3u);
    EXPECT_EQ(limit.admit("4", start + 62s), 3u) << "\"2\" made room for the next newcomer";
    EXPECT_EQ(limit.admit("3", start + 122s), 0u) << "a note is told once";
    EXPECT_EQ(limit.admit("1", start + 123s), 0u) << "a forgotten caller comes back with a fresh budget";
}
