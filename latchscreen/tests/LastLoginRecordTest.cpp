/*
 * Checks how the last user's id is read from and written to an environment file, always on files
 * in a temporary folder. Two tables cover the line format, one for reading and one for writing,
 * and each row becomes a test of its own. The single tests after them cover what a table can't
 * show: owner and mode of the replaced file, files that must be refused, and what is logged about
 * wrong lines. Contents are compared byte for byte, since the file also holds other programs'
 * variables.
 */
#include "LastLoginRecord.h"
#include "support/TempDir.h"
#include "support/qt/CapturedWarnings.h"

#include <QString>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Talvor;
using namespace std::string_literals;

namespace {

QString qPath(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

struct ReadCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters and
    // digits.
    const char *name;
    std::optional<std::string> content; // nullopt: no file
    // The expected return value, which tells whether the file could be read and not whether it
    // held a record: "NoRecord" expects true.
    bool opened;
    quint32 uid;
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name instead
// of the raw bytes of the struct.
void PrintTo(const ReadCase &row, std::ostream *out)
{
    *out << row.name;
}

class LastLoginRead : public testing::TestWithParam<ReadCase> {};

TEST_P(LastLoginRead, TakesTheFirstRecordLine)
{
    TestSupport::TempDir dir;
    if (GetParam().content)
        dir.write("environment", *GetParam().content);
    // A start value that no record in the table holds, so a row expecting 100000 shows that the
    // caller's value was left alone. A record that is not a number does overwrite it, with 0.
    quint32 uid = 100000;
    EXPECT_EQ(LastLoginRecord::read(qPath(dir / "environment"), uid), GetParam().opened);
    EXPECT_EQ(uid, GetParam().uid);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastLoginRead,
                         testing::Values(ReadCase{"Number", "PATH=/bin\nLAST_LOGIN_UID=100001\n", true, 100001},
                                         ReadCase{"NotANumber", "LAST_LOGIN_UID=abc\n", true, 0},
                                         ReadCase{"FirstOfTwo", "LAST_LOGIN_UID=3\nLAST_LOGIN_UID=4\n", true, 3},
                                         ReadCase{"AfterWrongAndEmptyLines", "a=b=c\n\nnoequals\nLAST_LOGIN_UID=5",
                                                  true, 5},
                                         ReadCase{"KeyIsCaseSensitive", "last_login_uid=5\n", true, 100000},
                                         ReadCase{"NoRecord", "PATH=/bin\n", true, 100000},
                                         ReadCase{"MissingFile", std::nullopt, false, 100000}),
                         [](const auto &info) { return std::string(info.param.name); });

struct WriteCase {
    const char *name;
    // With nullopt no file is made beforehand, and the write is expected to create an empty one.
    std::optional<std::string> content;
    quint32 uid;
    std::string expected;
};

void PrintTo(const WriteCase &row, std::ostream *out)
{
    *out << row.name;
}

class LastLoginWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(LastLoginWrite, ReplacesEveryRecordLineAndKeepsTheRest)
{
    TestSupport::TempDir dir;
    if (GetParam().content)
        dir.write("environment", *GetParam().content);
    // Success is expected in each row, even where there is no record line to replace.
    ASSERT_TRUE(LastLoginRecord::write(qPath(dir / "environment"), GetParam().uid));
    EXPECT_EQ(dir.read("environment"), GetParam().expected);
}

// A line with two equals signs is a wrong line, so "LAST_LOGIN_UID=1=2" stays while the plain
// record after it changes. The contents with a NUL need the s suffix: without it the string would
// end at "Z=a" and the bytes after it would go untested.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastLoginWrite,
    testing::Values(WriteCase{"ShorterValueLeavesNoOldDigits", "LAST_LOGIN_UID=100001\n", 7, "LAST_LOGIN_UID=7\n"},
                    WriteCase{"BothRecordLinesAndBlankLinesKept", "A=1\n\nLAST_LOGIN_UID=3\nLAST_LOGIN_UID=4\n", 9,
                              "A=1\n\nLAST_LOGIN_UID=9\nLAST_LOGIN_UID=9\n"},
                    WriteCase{"WrongLinesUnchanged", "a=b=c\nnoequals\nLAST_LOGIN_UID=1=2\nLAST_LOGIN_UID=1\n", 2,
                              "a=b=c\nnoequals\nLAST_LOGIN_UID=1=2\nLAST_LOGIN_UID=2\n"},
                    // Latin-1, a lone continuation byte, a carriage return and a NUL, all on other lines.
                    WriteCase{"OtherLinesKeptByteForByte", "NAME=caf\xe9\nX=\x80\r\nZ=a\0b\nLAST_LOGIN_UID=1\n"s, 2,
                              "NAME=caf\xe9\nX=\x80\r\nZ=a\0b\nLAST_LOGIN_UID=2\n"s},
                    WriteCase{"ALastLineWithoutNewlineKeptSo", "LAST_LOGIN_UID=1\nPATH=/bin", 2,
                              "LAST_LOGIN_UID=2\nPATH=/bin"},
                    WriteCase{"AWrittenLastLineEndsWithANewline", "PATH=/bin\nLAST_LOGIN_UID=1", 2,
                              "PATH=/bin\nLAST_LOGIN_UID=2\n"},
                    WriteCase{"NoRecordAddsNoLine", "PATH=/bin\n", 5, "PATH=/bin\n"},
                    WriteCase{"MissingFileCreatedEmpty", std::nullopt, 5, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A rewrite that dropped the final newline glued the next appended variable to the record
// ("LAST_LOGIN_UID=7EXTRA=1"), losing both.
TEST(LastLoginRecord, AVariableAppendedAfterARewriteStaysOnItsOwnLine)
{
    TestSupport::TempDir dir;
    // The mode is set explicitly so that a replacement made with some default mode would show.
    const auto path =
        dir.write("environment", "LANG=C\nNAME=caf\xe9\nLAST_LOGIN_UID=100001\n", std::filesystem::perms(0640));
    // Another owner where the test may give one, as /etc/environment belongs to root.
    if (::geteuid() == 0) {
        // Without this, a file newly made by root would have the same owner as the old one and the
        // owner checks below would prove nothing.
        ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(LastLoginRecord::write(qPath(path), 7));
    // Appends as another program would, without looking at how the file ends. The new variable
    // gets its own line only if the rewrite left a final newline.
    std::ofstream(path, std::ios::app) << "EXTRA=1\n";

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // While the old file exists, no other file on its file system can have its inode number, so a
    // different number means that a new file took its place.
    EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced, never rewritten in place";
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(dir.read("environment"), "LANG=C\nNAME=caf\xe9\nLAST_LOGIN_UID=7\nEXTRA=1\n");
    quint32 uid = 0;
    ASSERT_TRUE(LastLoginRecord::read(qPath(path), uid));
    EXPECT_EQ(uid, 7u);
}

/// Opens a FIFO's other end for a moment if the test is still running after a while, so that a
/// reader stuck on it comes back and the test reports that instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::filesystem::path fifo)
        : m_thread([this, fifo = std::move(fifo)] {
            std::unique_lock lock(m_mutex);
            // The wait returns false after 30 seconds without finish(), and the loop then starts
            // another one, so a second call that gets stuck later is let go too.
            while (!m_done.wait_for(lock, std::chrono::seconds(30), [this] { return m_finished; })) {
                // Written with the mutex held, as the wait takes it again before returning. The
                // open below does not block: without a reader on the FIFO it fails, and closing -1
                // then has no effect.
                m_stuck = true;
                ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            }
        })
    {
    }
    ~FifoWatchdog() { finish(); }

    /// Whether a reader had to be let go.
    bool finish()
    {
        {
            // Released again before the join, because the thread needs the mutex to leave its
            // wait.
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        // The destructor calls finish() again after a test has done so; the thread is joined only
        // the first time.
        if (m_thread.joinable())
            m_thread.join();
        // The thread has ended by now, so this read needs no lock.
        return m_stuck;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_stuck = false;
    // Declared last, so that the mutex, the condition and both flags exist before the thread
    // starts to use them.
    std::thread m_thread;
};

// A FIFO as the environment file hung the unlock screen's reads and writes; a 50 MB line was read
// and rewritten whole.
TEST(LastLoginRecord, AFifoOrAFileLargerThanTheReaderTakesIsNeitherReadNorRewritten)
{
    TestSupport::TempDir dir;
    const auto fifo = dir / "fifo";
    // Nothing but the watchdog opens the other end, so a plain blocking open for reading would
    // wait here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = dir.write("large", "LAST_LOGIN_UID=7\nX");
    // Growing the file fills it with zero bytes, which makes the second line almost 50 MB long.
    // The first line stays a valid record, so only the size can be the reason for refusing it.
    std::filesystem::resize_file(large, 50'000'000);

    // Started before the first read, and it covers the writes as well, which have to look at the
    // old content first.
    FifoWatchdog watchdog(fifo);
    for (const auto &path : {fifo, large}) {
        quint32 uid = 100000;
        EXPECT_FALSE(LastLoginRecord::read(qPath(path), uid)) << path;
        EXPECT_EQ(uid, 100000u) << path;
        EXPECT_FALSE(LastLoginRecord::write(qPath(path), 5)) << path;
    }
    EXPECT_FALSE(watchdog.finish()) << "a FIFO was waited on";
    // A write that put a regular file in the FIFO's place would show here.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(std::filesystem::file_size(large), 50'000'000u);
    std::ifstream in(large);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "LAST_LOGIN_UID=7");
}

// A line of 1 MiB without "=" was logged whole at every read and write, with its control bytes.
TEST(LastLoginRecord, WrongLinesAreLoggedEscapedCutAndOnlyAFewOfThem)
{
    TestSupport::TempDir dir;
    // Holds an escape sequence, a carriage return that could start a false log line, a bell and a
    // character that reverses the direction of text.
    const std::string forged = "x\x1b[2J\rWARNING: forged\x07\u202e" + std::string(1'000'000, 'a');
    std::string wrong;
    // With the long line before them this makes 101 wrong lines. The record comes after all of
    // them, so limiting the log must not end the parsing.
    for (int i = 0; i < 100; ++i)
        wrong += "wrong" + std::to_string(i) + "\n";
    const auto path = dir.write("environment", forged + "\n" + wrong + "LAST_LOGIN_UID=3\n");

    TestSupport::CapturedWarnings warnings;
    quint32 uid = 0;
    ASSERT_TRUE(LastLoginRecord::read(qPath(path), uid));
    EXPECT_EQ(uid, 3u);
    // The write parses the file again and logs on its own, which is why each count below is
    // doubled.
    ASSERT_TRUE(LastLoginRecord::write(qPath(path), 4));
    EXPECT_EQ(dir.read("environment"), forged + "\n" + wrong + "LAST_LOGIN_UID=4\n") << "wrong lines stay as they are";

    const QStringList lines = warnings.lines();
    // Per pass: the long line, nine more wrong lines and how many were left out.
    EXPECT_EQ(lines.size(), 2 * 11) << lines.join('\n').left(4096).toStdString();
    EXPECT_EQ(
        warnings.matching("Wrong line in environment file: \"x\\x1b[2J\\x0dWARNING: forged\\x07\\u{202e}aaa").size(),
        2);
    // 101 wrong lines less the 10 that are logged leave 91.
    EXPECT_EQ(warnings.matching("91 more wrong lines in environment file").size(), 2);
    for (const QString &line : lines) {
        // Measured in UTF-8 bytes and with the message's own words included, so the cut has to
        // leave room for them.
        EXPECT_LE(line.toUtf8().size(), 300) << line.left(300).toStdString();
        // isPrint() rejects control characters and also invisible format characters such as
        // U+202E.
        for (const QChar c : line)
            EXPECT_TRUE(c.isPrint()) << line.left(300).toStdString();
    }
}

} // namespace
