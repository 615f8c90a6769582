/*
 * Checks the Path validator by comparing everything it prints with the expected text, so a
 * missing, extra or reordered message fails the test. Location cases run from kLocations through
 * written(), which makes a local file or directory of the wanted kind, and validate(), which
 * judges it under the case's package path and profile. Home path cases come from one shared table
 * that is used twice, once through files the validator reads itself and once through HomePathScan
 * fed in pieces. The last tests cover how a finished scan replaces reading, and how findings
 * combine.
 */
#include "validator/Path.h"

#include "support/TempDir.h"
#include "validator/tests/ElfBuilder.h"
#include "validator/tests/RunValidator.h"
#include "validator/tests/ValidationRoot.h"

#include <algorithm>
#include <elf.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Validator::Config;
using Validator::Profile;
using ValidatorTest::Entry;

namespace {

enum class Kind { Text, Script, LittleEndianElf, BigEndianElf, Directory };

// One package path, what lies there locally, and the exact output expected. An empty output means
// the location is accepted, and a case without a profile runs as profile 0, regular.
struct LocationCase {
    std::string packagePath;
    Kind kind;
    std::string output;
    int profile = 0;
};

std::string notAllowed(const std::string &path)
{
    return "(ERROR)\t\t[" + path + "] Installation not allowed in this location\n";
}

// Differs from notAllowed() only in the ending: the location itself would do, but the file's
// format does not. In the table this applies to scripts and big-endian ELF files below
// /usr/libexec/example.
std::string badExecutable(const std::string &path)
{
    return "(ERROR)\t\t[" + path + "] Installation not allowed in this location: bad executable format\n";
}

// Has to stay above kLocations: namespace-scope objects of one file are initialized in order of
// definition, and the table copies this string. The message names "debug" and not the offending
// path, so both debug locations share it.
const std::string kDebug = "(ERROR)\t\t[debug] Debug symbols or sources must not be included\n";
// The path is printed without a trailing slash, whether the package lists /usr/bin or /usr/bin/.
const std::string kBinaryDirectory = "(ERROR)\t\t[/usr/bin] Direct package ownership of /usr/bin is disallowed\n";

// Profile values, not developer subgroup numbers; subgroup 1 is regular, while profile value 1 is
// extended.
constexpr int kExtended = 1;
constexpr int kAuth = 4;

// For a package named "example".
const LocationCase kLocations[] = {
    {"/usr/bin/example", Kind::LittleEndianElf, ""},
    {"/usr/bin/other", Kind::Text, ""},
    {"/usr/bin", Kind::Directory, kBinaryDirectory},
    {"/usr/bin/", Kind::Directory, kBinaryDirectory},
    {"/usr/lib/debug/.build-id/ab/cd.debug", Kind::Text, kDebug},
    {"/usr/src/debug/example/main.c", Kind::Text, kDebug},
    {"/usr/share/example", Kind::Directory, ""},
    {"/usr/share/example/qml/main.qml", Kind::Text, ""},
    {"/usr/share/example-data/x", Kind::Text, ""},
    {"/usr/share/icons/hicolor/86x86/apps/other.png", Kind::Text, ""},
    {"/usr/share/applications/example.desktop", Kind::Text, ""},
    {"/usr/share/applications/other.desktop", Kind::Text, notAllowed("/usr/share/applications/other.desktop")},
    {"/usr/share/common/x", Kind::Text, ""},
    {"/manifest.json", Kind::Text, ""},
    {"/etc/seald/config.d/example.json", Kind::Text, ""},
    {"/etc/example.conf", Kind::Text, notAllowed("/etc/example.conf")},
    {"/usr/libexec/example", Kind::LittleEndianElf, ""},
    {"/usr/libexec/example/tool", Kind::Script, badExecutable("/usr/libexec/example/tool")},
    {"/usr/libexec/example/tool", Kind::LittleEndianElf, ""},
    {"/usr/libexec/example/tool", Kind::BigEndianElf, badExecutable("/usr/libexec/example/tool")},
    {"/usr/libexec/example/sub", Kind::Directory, ""},
    {"/usr/libexec/example/tool", Kind::Script, badExecutable("/usr/libexec/example/tool"), kExtended},
    {"/usr/libexec/other/tool", Kind::LittleEndianElf, notAllowed("/usr/libexec/other/tool")},
    {"/usr/lib/3rdparty/example/libx.so", Kind::LittleEndianElf, notAllowed("/usr/lib/3rdparty/example/libx.so")},
    {"/usr/lib/3rdparty/example/libx.so", Kind::LittleEndianElf, "", kExtended},
    {"/etc/userdata-wiper/override.json", Kind::Text, notAllowed("/etc/userdata-wiper/override.json"), kExtended},
    {"/etc/userdata-wiper/override.json", Kind::Text, "", kAuth},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LocationCase. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const LocationCase &c, std::ostream *os)
{
    *os << c.packagePath << " (profile " << c.profile << ")";
}

class PathValidation : public testing::TestWithParam<LocationCase> {
protected:
    // Runs the validator for a package named "example" whose only file is packagePath. The path in
    // the package and the local file are independent, which lets a test pair an allowed location
    // with any content, or with a file that does not exist.
    std::string validate(const std::string &packagePath, const std::filesystem::path &localFile, int profile = 0)
    {
        return ValidatorTest::runValidator<Validator::Path>(ValidatorTest::packageWithFiles("example", {packagePath}),
                                                            Config(Profile(profile)), {{packagePath, localFile}});
    }

    // Text leaves the switch by break and is written after it, so the function returns a path for
    // whatever value it is given.
    std::filesystem::path written(Kind kind) const
    {
        switch (kind) {
        case Kind::Directory:
            std::filesystem::create_directories(m_extracted / "dir");
            return m_extracted / "dir";
        case Kind::Script:
            return m_extracted.write("script", "#!/bin/sh\nexit 0\n", std::filesystem::perms(0755));
        case Kind::LittleEndianElf:
            return m_extracted.write("elf-le", ElfTest::ElfBuilder(ELFCLASS64, ELFDATA2LSB).build());
        case Kind::BigEndianElf:
            return m_extracted.write("elf-be", ElfTest::ElfBuilder(ELFCLASS64, ELFDATA2MSB).build());
        case Kind::Text:
            break;
        }
        return m_extracted.write("text", "data\n");
    }

    TestSupport::ValidationRoot m_root;
    TestSupport::TempDir m_extracted;
};

TEST_P(PathValidation, AcceptsOnlyThePackagesOwnAndAllowedLocations)
{
    EXPECT_EQ(validate(GetParam().packagePath, written(GetParam().kind), GetParam().profile), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Locations, PathValidation, testing::ValuesIn(kLocations));

struct HomePathCase {
    const char *name;
    std::string content;
    bool found;
};

// Around the boundaries of the validator's own 4096-byte reads of a file.
std::vector<HomePathCase> homePathCases()
{
    // Built from a bare pointer, so the string ends at the first NUL byte. It is 17 bytes long,
    // which the offsets below rely on: 4079 filler bytes make it end exactly at byte 4096, and
    // 4090 leave "/home/" in the first read and "defaultuser" in the second.
    const std::string home = Validator::HomePathScan::kHomePath.data();
    return {
        {"InText", "cd /home/defaultuser/Documents\n", true},
        {"OneByteShort", "cd /home/defaultuse\n", false},
        {"EndingTheFirstRead", std::string(4096 - home.size(), 'x') + home, true},
        {"StraddlingTheFirstRead", std::string(4090, 'x') + home + "/x", true},
        {"StartingTheSecondRead", std::string(4096, 'x') + home, true},
        {"StraddlingTheSecondRead", std::string(8190, '\0') + home, true},
        {"SplitByTheCarriedBytesOnly", std::string(4090, 'x') + "/home/" + std::string(5000, 'x') + "defaultuser",
         false},
        {"PrefixRepeatedAcrossPieces", "/home/default/home/defaultuse" + home.substr(0, 16) + "r", true},
        {"EmptyFile", "", false},
    };
}

const std::string kHomeFound = "(ERROR)\t\t[/usr/share/example/data] Hardcoded path found\n";

// A plain TEST_F on a parameterized fixture: it runs once, and GetParam() must not be called here.
TEST_F(PathValidation, FindsTheDefaultUsersHomeAnywhereInAFile)
{
    for (const auto &c : homePathCases())
        EXPECT_EQ(validate("/usr/share/example/data", m_extracted.write(c.name, c.content)), c.found ? kHomeFound : "")
            << c.name;
}

TEST_F(PathValidation, ScanFedWhileWritingFindsWhatReadingTheFileFinds)
{
    // Pieces that split the home path anywhere, down to one byte at a time, and the sizes in
    // which an extraction writes.
    for (const auto &c : homePathCases()) {
        // At 16 bytes a piece can never hold the whole 17-byte path, at 17 it just can. 4096 and
        // 4097 fall on and beside the read size: 9107 bytes of content are fed as 4097, 4097 and
        // 913. The largest size exceeds every content, so one call gets it all. The empty file is
        // never fed and checks a fresh scan.
        for (const std::size_t piece : {1, 2, 16, 17, 4096, 4097, 0x20000}) {
            Validator::HomePathScan scan;
            for (std::size_t at = 0; at < c.content.size(); at += piece)
                scan.feed(c.content.data() + at, std::min(piece, c.content.size() - at));
            EXPECT_EQ(scan.found(), c.found) << c.name << " in pieces of " << piece;
        }
    }
}

TEST_F(PathValidation, ScanMadeWhileWritingStandsForReadingTheFile)
{
    const std::string packagePath = "/usr/share/example/data";
    Validator::HomePathScan found;
    found.feed("/home/defaultuser", 17);
    const Validator::HomePathScan clean;
    // Validates the same file twice, first with the given scan and then with none, and collects
    // both outputs. One message in total is therefore right in both checks below. If the scan were
    // ignored, the missing file would give no message and the file holding the path would give
    // two.
    const auto run = [&](const std::filesystem::path &file, const Validator::HomePathScan *scan) {
        return TestSupport::capturedStderr([&] {
            Validator::Path path(std::make_shared<Validator::RpmMeta>(
                                     ValidatorTest::packageWithFiles("example", {packagePath})),
                                 std::make_shared<Config>(Profile(0)), std::make_shared<Validator::Logger>());
            path.setWrittenScan(scan);
            path.validate(packagePath, file.string());
            path.setWrittenScan(nullptr);
            path.validate(packagePath, file.string());
        });
    };
    // The scan's finding is reported, the file is not read for it; without a scan it is.
    EXPECT_EQ(run(m_extracted / "missing", &found), kHomeFound);
    // The scan that found nothing silences the first pass although the file contains the path; the
    // single message comes from the second pass, which reads the file.
    EXPECT_EQ(run(m_extracted.write("home", "/home/defaultuser"), &clean), kHomeFound);
}

// A refused location does not end the check: the content is still searched, and the location
// message comes first.
TEST_F(PathValidation, ReportsLocationAndHomePathOfOneFile)
{
    EXPECT_EQ(validate("/etc/example.conf", m_extracted.write("conf", "home=/home/defaultuser\n")),
              notAllowed("/etc/example.conf") + "(ERROR)\t\t[/etc/example.conf] Hardcoded path found\n");
}

// The location is an allowed one, so empty output shows that the unreadable file itself causes no
// message.
TEST_F(PathValidation, SkipsAFileThatCannotBeRead)
{
    EXPECT_EQ(validate("/usr/share/example/data", m_extracted / "missing"), "");
}

} // namespace
