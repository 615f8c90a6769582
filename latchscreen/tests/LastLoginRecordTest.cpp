#include "LastLoginRecord.h"
#include "support/TempDir.h"

#include <QString>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Talvor;
using namespace std::string_literals;

namespace {

QString qPath(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

struct ReadCase {
    const char *name;
    std::optional<std::string> content; // nullopt: no file
    bool opened;
    quint32 uid;
};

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
    ASSERT_TRUE(LastLoginRecord::write(qPath(dir / "environment"), GetParam().uid));
    EXPECT_EQ(dir.read("environment"), GetParam().expected);
}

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
    const auto path =
        dir.write("environment", "LANG=C\nNAME=caf\xe9\nLAST_LOGIN_UID=100001\n", std::filesystem::perms(0640));
    // Another owner where the test may give one, as /etc/environment belongs to root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(LastLoginRecord::write(qPath(path), 7));
    std::ofstream(path, std::ios::app) << "EXTRA=1\n";

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced, never rewritten in place";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(dir.read("environment"), "LANG=C\nNAME=caf\xe9\nLAST_LOGIN_UID=7\nEXTRA=1\n");
    quint32 uid = 0;
    ASSERT_TRUE(LastLoginRecord::read(qPath(path), uid));
    EXPECT_EQ(uid, 7u);
}

} // namespace
