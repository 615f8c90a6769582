/*
 * Checks the text format of the saved rules and how storage behaves when its file is missing,
 * unreadable, too large or cannot be written. The format is tested from both sides: save and load
 * on a temp folder for well-formed lists, and parse on strings for text that save would not
 * produce. Load tells an empty list from a failure by returning nullopt for the latter.
 */
#include "WhitelistStorage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace DevicePortgate;
namespace fs = std::filesystem;

namespace {

RuleList parse(const std::string &text)
{
    std::istringstream in(text);
    return WhitelistStorage::parseRules(in);
}

} // namespace

TEST(WhitelistStorage, ASavedListReadsBackAsWritten)
{
    TestSupport::TempDir dir("deviceportgate-storage");
    const WhitelistStorage storage(dir.path());
    // Duplicate values, quotes inside a value and a key with an empty list must all survive the
    // round trip.
    const RuleList rules{{{"appId", {"ru.app.x", "ru.app.x"}}, {"ruleName", {"the \"best\" one"}}, {"serials", {}}},
                         {{"user", {"owner"}}}};
    storage.save("usb.conf", rules);
    EXPECT_EQ(dir.read("usb.conf"), "{\n\"appId\" : \"ru.app.x\", \"ru.app.x\", \n\"ruleName\" : \"the \"best\" one\", "
                                    "\n\"serials\" : \n}\n{\n\"user\" : \"owner\", \n}\n");
    EXPECT_EQ(storage.load("usb.conf"), rules);

    // Saving an empty list leaves an empty file rather than removing it, and that file loads as a
    // list without rules.
    storage.save("usb.conf", {});
    EXPECT_EQ(dir.read("usb.conf"), "");
    EXPECT_EQ(storage.load("usb.conf"), RuleList{});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(WhitelistStorage, ReadsLooseTextByTheLineRules)
{
    struct Case {
        const char *what;
        const char *text;
        RuleList rules;
    };
    // A value counts only once a comma follows it, so "b" is lost in the line with "a", "b". A
    // block left open at the end of the text still yields its rule. Braces on one line give no
    // rule, while braces on two lines give one empty Rule.
    const Case cases[] = {
        {"lines outside blocks", "junk\n{\n\"user\" : \"u\", \n}\nmore junk\n", {{{"user", {"u"}}}}},
        {"unclosed block", "{\n\"ids\" : \"1d6b:0002\", ", {{{"ids", {"1d6b:0002"}}}}},
        {"braces on one line", "{}\n", {}},
        {"repeated key, first wins", "{\n\"ids\" : \"a\", \n\"ids\" : \"b\", \n}\n", {{{"ids", {"a"}}}}},
        {"text after the last comma is dropped", "{\n\"ids\" : \"a\", \"b\"\n}\n", {{{"ids", {"a"}}}}},
        {"empty line", "{\n\n}\n", {{{"", {}}}}},
        {"empty block", "{\n}\n", {Rule{}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text), c.rules) << c.what;
    // Without a closing quote the text runs to the end; without any quote the result is empty.
    EXPECT_EQ(WhitelistStorage::unquote("x\"abc"), "abc");
    EXPECT_EQ(WhitelistStorage::unquote("abc"), "");
}

TEST(WhitelistStorage, TellsAMissingFileFromAnUnreadableOne)
{
    TestSupport::TempDir dir("deviceportgate-storage");
    const WhitelistStorage storage(dir.path());
    EXPECT_EQ(storage.load("uvc.conf"), RuleList{});
    // A directory under the file's name cannot be read as a file even by root, whom permission
    // bits would not stop.
    std::filesystem::create_directory(dir / "uvc.conf");
    EXPECT_EQ(storage.load("uvc.conf"), std::nullopt);
}

TEST(WhitelistStorage, AFileLargerThanAStateFileMayBeIsNotRead)
{
    TestSupport::TempDir dir("deviceportgate-storage");
    const WhitelistStorage storage(dir.path());
    const fs::path large = dir.write("usb.conf", "");
    // Growing the file by resizing writes no data, so the test stays quick.
    fs::resize_file(large, 100'000'000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(storage.load("usb.conf"), std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: Can't open saved whitelist state file " +
                                                          large.string() + ": larger than 4194304 bytes"),
              std::string::npos);
    // The refused file keeps its size: load neither truncates nor replaces it.
    EXPECT_EQ(fs::file_size(large), 100'000'000u);
}

TEST(WhitelistStorage, AFailedSaveOnlyWarns)
{
    TestSupport::TempDir dir("deviceportgate-storage");
    // The folder is never created, so the save has nowhere to write; it must return normally and
    // leave only the warning.
    const WhitelistStorage storage(dir / "missing");
    testing::internal::CaptureStdout();
    storage.save("usb.conf", {{{"user", {"u"}}}});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: Failed to save whitelist state in " +
                                                          (dir / "missing" / "usb.conf").string()),
              std::string::npos);
}
