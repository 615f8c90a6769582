/*
 * Tests the event log by writing through log_event and reading back with readEventFile, so
 * escaping and its reversal are checked against each other. The fixture points the environment
 * variable at a file in a temporary directory, and the tests using it share that setup but no
 * state. Two further tests work without the fixture: one for logging that is switched off, one for
 * malformed lines the reader must refuse.
 */
#include "zyllog/EventRecords.h"
#include "zyllog/zyllog.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>

// Declared by hand with C linkage, because the definition is compiled as C; without it the linker
// would look for a C++ mangled name.
extern "C" int logEventFromC(unsigned char kind, int event, const char *text);

using Zyllog::EventRecord;
using Zyllog::readEventFile;

namespace {

class LogEvent : public testing::Test {
protected:
    // The order of these members matters: file is built from dir and env from file. Destruction
    // runs in reverse, so the variable is dealt with before the directory.
    TestSupport::TempDir dir{"zyllog-test"};
    std::filesystem::path file = dir / "events.log";
    TestSupport::ScopedEnv env{"ZYLLOG_EVENT_FILE", file.string()};
};

TEST_F(LogEvent, RecordsEachEventAsOneLineThatReadsBack)
{
    // Kinds 0 and 255 are the limits of uint8_t, and the two large event numbers those of int32_t.
    // The last text already looks like an escape and must come back as typed, not as the letter A.
    const std::vector<EventRecord> events = {
        {1, 12, "Package: org.example.app\nVersion: 1.0-3"},
        {8, 43, "Package: /tmp/a b.rpm\nCode: BadPackageContent\nMessage: Bad package content"},
        {1, 14, "Package: x\nVersion: cannot be accurately determined\nReason: corrupted"},
        {255, -1, ""},
        {0, 2147483647, "tab\there, back\\slash \\n literal, cr\r, bell\a, del\x7f, \xd0\xbf\xd1\x80\xd0\xb8"},
        {8, -2147483647 - 1, "\\x41 \\"},
    };
    for (const auto &event : events)
        ASSERT_EQ(log_event(static_cast<uint8_t>(event.kind), event.event, event.text.c_str()), 0);

    EXPECT_EQ(readEventFile(file), events);
    const std::string content = dir.read("events.log");
    // The counts agree only if newlines inside the texts were escaped.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), static_cast<long>(events.size()));
    EXPECT_NE(content.find("1\t12\tPackage: org.example.app\\nVersion: 1.0-3\n"), std::string::npos);
}

TEST_F(LogEvent, AppendsToWhatIsThereAndKeepsTheFilePrivate)
{
    ASSERT_EQ(logEventFromC(1, 12, "first"), 0);
    ASSERT_EQ(log_event(1, 13, "second"), 0);
    EXPECT_EQ(readEventFile(file), (std::vector<EventRecord>{{1, 12, "first"}, {1, 13, "second"}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogEvent, RecordsOfConcurrentWritersStayWhole)
{
    constexpr int threads = 8;
    // Event numbers do not overlap: thread 2 writes 600 to 899, and 600 / 300 gives back 2, hence
    // the letter c expected in the text.
    constexpr int perThread = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            const std::string text = std::string(2000, static_cast<char>('a' + t)) + "\nline two";
            for (int i = 0; i < perThread; ++i)
                log_event(8, t * perThread + i, text.c_str());
        });
    }
    for (auto &writer : writers)
        writer.join();

    const auto records = readEventFile(file);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(threads * perThread));
    std::set<int> events;
    for (const auto &record : records) {
        const int t = record.event / perThread;
        EXPECT_EQ(record.text, std::string(2000, static_cast<char>('a' + t)) + "\nline two");
        events.insert(record.event);
    }
    // The set drops duplicates, so equal sizes mean that no event was recorded twice.
    EXPECT_EQ(events.size(), records.size());
}

TEST_F(LogEvent, FailuresAreReportedThroughTheResultAndErrno)
{
    errno = 0;
    EXPECT_EQ(log_event(1, 12, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);

    // Opening creates a missing file but not its missing parent directory, hence ENOENT.
    TestSupport::ScopedEnv missingDirectory("ZYLLOG_EVENT_FILE", (dir / "missing" / "events.log").string());
    errno = 0;
    EXPECT_EQ(log_event(1, 12, "text"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(LogEventOff, UnsetOrEmptyVariableRecordsNothingAndSucceeds)
{
    for (const auto &value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const TestSupport::ScopedEnv env("ZYLLOG_EVENT_FILE", value);
        EXPECT_EQ(log_event(1, 12, "text"), 0);
    }
}

TEST(EventFileReader, RefusesLinesThatLogEventCannotWrite)
{
    TestSupport::TempDir dir("zyllog-test");
    EXPECT_TRUE(readEventFile(dir / "missing.log").empty());
    // In turn: no text field, a kind that is no number, a kind above 255, a lone backslash at the
    // end, an unknown escape, and \x with one digit.
    for (const char *line : {"1\t12", "x\t12\ttext", "256\t12\ttext", "1\t12\tend\\", "1\t12\t\\q", "1\t12\t\\x4"}) {
        SCOPED_TRACE(line);
        EXPECT_THROW(readEventFile(dir.write("bad.log", std::string(line) + "\n")), std::runtime_error);
    }
}

} // namespace
