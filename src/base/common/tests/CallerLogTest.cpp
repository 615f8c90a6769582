#include "common/CallerLog.h"

#include <gtest/gtest.h>
#include <string>
#include <type_traits>

using namespace std::chrono_literals;
using Common::CallerLog;

namespace {

const CallerLog::Clock::time_point epoch{};
constexpr uid_t NobodyUid = 65534;

} // namespace

// Whatever arrived at run time cannot pass as the program's own words.
static_assert(!std::is_convertible_v<std::string, Common::OwnText>);
static_assert(!std::is_convertible_v<const char *, Common::OwnText>);
static_assert(!std::is_convertible_v<std::string_view, Common::OwnText>);

TEST(CallerLog, ShowsEveryCallerTextAndLeavesTheOwnWordsAsTheyAre)
{
    struct Case {
        std::string caller;
        std::string line;
    } cases[] = {
        {"app.rpm", "Refusing app.rpm of uid 65534"},
        {"x\n[E] forged\x1b[2J", "Refusing x\\x0a[E] forged\\x1b[2J of uid 65534"},
        {"literal\\x0a", "Refusing literal\\\\x0a of uid 65534"},
        {"\u202eevil\u2066\u2028", "Refusing \\u{202e}evil\\u{2066}\\u{2028} of uid 65534"},
        // A caller's placeholder is its text, not a slot for the next one.
        {"%2%1", "Refusing %2%1 of uid 65534"},
    };
    for (const auto &c : cases) {
        CallerLog log;
        EXPECT_EQ(log.line(NobodyUid, "Refusing %1 of uid %2", {c.caller, "65534"}, epoch), c.line) << c.caller;
    }
    CallerLog log;
    EXPECT_EQ(log.line(NobodyUid, "100% of %1, %3 unfilled", {"it"}, epoch), "100% of it, %3 unfilled");
    // An error message that the program put together from shown texts keeps their escapes.
    EXPECT_EQ(log.line(NobodyUid, "%1", {Common::alreadyShown("Bad id 'a\\x0ab' then raw c\nd\u202e")}, epoch),
              "Bad id 'a\\x0ab' then raw c\\x0ad\\u{202e}");
    EXPECT_EQ(log.line(NobodyUid, "own\ttab", {}, epoch), "own\\x09tab") << "even own words break no line";
}

TEST(CallerLog, CutsEachCallerTextAndTheWholeLineButKeepsTheDroppedNote)
{
    CallerLog log(1, 1min);
    const std::string huge(1 << 20, 'a');
    const auto one = log.line(NobodyUid, "%1 %2 %3 %4 %5", {huge, huge, huge, huge, huge}, epoch);
    ASSERT_TRUE(one);
    EXPECT_LE(one->size(), CallerLog::MaxLineLength);
    EXPECT_EQ(one->find(std::string(256, 'a')), std::string::npos) << "each text is cut on its own";

    EXPECT_FALSE(log.composedLine(NobodyUid, huge, epoch + 1s));
    const auto composed = log.composedLine(NobodyUid, huge, epoch + 1min);
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->size(), CallerLog::MaxLineLength);
    EXPECT_TRUE(composed->ends_with("\u2026 (1 earlier line dropped)")) << *composed;
}

// A composed line's caller texts were shown already; a raw one that a developer forgot to show
// still breaks no line and reaches no terminal raw.
TEST(CallerLog, ComposedLinesKeepTheirShownEscapesAndEscapeWhatIsStillRaw)
{
    CallerLog log;
    EXPECT_EQ(log.composedLine(NobodyUid, "shown a\\x0ab\\\\ raw c\nd\x1b\xc2\x9b\u202e\xff", epoch),
              "shown a\\x0ab\\\\ raw c\\x0ad\\x1b\\u009b\\u{202e}\\xff");
}

// However many methods a caller calls, its lines share one budget; others keep theirs.
TEST(CallerLog, OneBudgetPerUserForEveryKindOfLine)
{
    CallerLog log(2, 1min);
    EXPECT_TRUE(log.line(NobodyUid, "GetPackage %1", {"a"}, epoch));
    EXPECT_TRUE(log.composedLine(NobodyUid, "Refused Install", epoch + 1s));
    for (int call = 0; call < 100; ++call) {
        EXPECT_FALSE(log.line(NobodyUid, "GetPackage %1", {"a"}, epoch + 2s));
        EXPECT_FALSE(log.composedLine(NobodyUid, "Refused Remove", epoch + 2s));
    }
    EXPECT_TRUE(log.line(0, "root's line", {}, epoch + 2s));
    EXPECT_TRUE(log.line(std::nullopt, "unknown user's line", {}, epoch + 2s));
    EXPECT_EQ(log.line(NobodyUid, "again", {}, epoch + 1min), "again (200 earlier lines dropped)");
}

TEST(CallerLog, LogAboutCallerWritesOneRecordOfTheLevelThroughTheProcessLimiter)
{
    // A user no other test of this program writes for, so that its budget is whole.
    constexpr uid_t user = 4242;
    testing::internal::CaptureStdout();
    for (std::size_t call = 0; call < 3 * CallerLog::LinesPerWindow; ++call)
        Common::logAboutCaller(Common::LogLevel::Error, user, "Couldn't retrieve information about package: %1",
                               {"x\ny"});
    const std::string written = testing::internal::GetCapturedStdout();
    std::string expected;
    for (std::size_t line = 0; line < CallerLog::LinesPerWindow; ++line)
        expected += "[E] Couldn't retrieve information about package: x\\x0ay\n";
    EXPECT_EQ(written, expected);
}
