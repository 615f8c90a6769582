/*
 * Compares what Log puts on standard output with the exact text expected. A record is written by
 * its destructor, so the tests stream into temporaries that end with their statement, inside the
 * callable whose output is captured.
 */
#include "common/Log.h"
#include "support/Regex.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using Common::Log;
using Common::LogLevel;

namespace {

template <typename F>
std::string captured(F &&write)
{
    // The capture redirects the descriptor itself, so it also catches Log's direct ::write.
    testing::internal::CaptureStdout();
    write();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Log, RecordsCarryTheirLevelPrefix)
{
    struct Case {
        int level;
        const char *expected;
    } cases[] = {{0, "[I] abc\n"}, {1, "[W] abc\n"}, {2, "[E] abc\n"}, {3, "abc\n"}};
    // Level 3 is no LogLevel value, so its record has no prefix.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(captured([&] { Log(c.level) << "abc"; }), c.expected);
    }
}

TEST(Log, EmptyRecordWritesNothing)
{
    EXPECT_EQ(captured([] { Log(LogLevel::Warning); }), "");
    // Streaming an empty string leaves the write position at 0, which counts as an empty record.
    EXPECT_EQ(captured([] { Log(LogLevel::Warning) << ""; }), "");
}

TEST(Log, LineBreaksPassThroughWithOnePrefix)
{
    EXPECT_EQ(captured([] { Log(LogLevel::Info) << "a\nb"; }), "[I] a\nb\n");
}

TEST(Log, ValuesAndQuotedPaths)
{
    EXPECT_EQ(captured([] {
                  Log(LogLevel::Error) << "Couldn't get info about group by id (id=" << 42 << ")";
                  // The standard library streams a path quoted, with a backslash before each inner
                  // quote and backslash.
                  Log(LogLevel::Warning) << std::filesystem::path(R"(/a "b"\c)");
              }),
              "[E] Couldn't get info about group by id (id=42)\n[W] \"/a \\\"b\\\"\\\\c\"\n");
}

TEST(Log, RecordsOfTwoThreadsNeverInterleave)
{
    const std::string output = captured([] {
        auto writer = [](char letter) {
            const std::string text(300, letter);
            for (int i = 0; i < 500; ++i)
                Log(LogLevel::Info) << text << i;
        };
        std::thread a(writer, 'a');
        std::thread b(writer, 'b');
        // Both threads must end before the callable returns, or records could miss the capture.
        a.join();
        b.join();
    });
    const std::string line(R"(\[I\] (a{300}|b{300})\d+)");
    std::istringstream lines(output);
    std::string current;
    int count = 0;
    while (std::getline(lines, current)) {
        // A record broken into by the other thread would mix letters and fail the match.
        ASSERT_TRUE(TestSupport::regexMatch(current, line)) << current.substr(0, 80);
        ++count;
    }
    // Two writers with 500 records each.
    EXPECT_EQ(count, 1000);
}
