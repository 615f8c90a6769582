/*
 * Checks how the seald validator compares the watch list of a configuration file with the files of
 * its package. Each table row gives the package path and content of one configuration and the
 * exact log expected. The fixture writes the content to a temporary file, builds package facts
 * that list the path, and runs the validator from acceptance to finish. A separate test covers a
 * configuration whose local copy is absent.
 */
#include "validator/Seald.h"

#include "support/TempDir.h"
#include "validator/tests/RunValidator.h"
#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Validator::Config;
using Validator::Profile;
using ValidatorTest::Entry;

namespace {

// The file name must be that of the package, here "example", for the configuration to be examined.
const std::string kConfigPath = "/etc/seald/config.d/example.json";
const std::string kMismatch = "(ERROR)\t\t[seald] seald configuration file mismatching package content\n";
const std::string kInvalidSealdJson = "(ERROR)\t\t[seald] seald configuration file contains invalid JSON\n";

// The files of the package besides the configuration itself.
const std::vector<std::string> kPackageFiles = {"/usr/bin/example", "/usr/lib/libexample.so.1",
                                                "/usr/share/example/qml/main.qml"};

struct SealdCase {
    const char *name;
    std::string packagePath;
    std::string content;
    std::string output;
};

// GoogleTest finds this overload by the type of its argument and prints the short name for a case,
// not a dump of the object.
void PrintTo(const SealdCase &c, std::ostream *os)
{
    *os << c.name;
}

// One known prefix is removed before the lookup: "file:elf:/usr/bin/example" becomes
// "elf:/usr/bin/example", which is no package file. Entries that are not strings count as missing,
// and several misses give a single message. Input that is too deep or larger than a mebibyte is
// reported as invalid JSON even when its syntax is right. A root that is no object, or a watch
// member that is absent or no array, prints nothing.
const SealdCase kSealdCases[] = {
    {"PrefixedEntriesOfPackageFiles", kConfigPath,
     R"({"watch": ["file:/usr/bin/example", "elf:/usr/lib/libexample.so.1", "/usr/share/example/qml/main.qml"]})", ""},
    {"OtherMembersAreNotExamined", kConfigPath, R"({"watch": [], "mode": 5, "exclude": ["/nowhere"]})", ""},
    {"EntryMissingFromPackage", kConfigPath, R"({"watch": ["file:/usr/bin/example", "file:/usr/bin/other"]})",
     kMismatch},
    {"TwoMissingEntriesGiveOneMessage", kConfigPath, R"({"watch": ["/usr/bin/other", "/usr/bin/third"]})", kMismatch},
    {"PrefixIsCaseSensitive", kConfigPath, R"({"watch": ["FILE:/usr/bin/example"]})", kMismatch},
    {"OnlyOnePrefixIsRemoved", kConfigPath, R"({"watch": ["file:elf:/usr/bin/example"]})", kMismatch},
    {"BarePrefixIsAnEmptyPath", kConfigPath, R"({"watch": ["elf:"]})", kMismatch},
    {"BareFilePrefixIsAnEmptyPath", kConfigPath, R"({"watch": ["file:"]})", kMismatch},
    {"NonStringEntryNamesNoFile", kConfigPath, R"({"watch": ["/usr/bin/example", 5, null]})", kMismatch},
    {"ObjectEntryNamesNoFile", kConfigPath, R"({"watch": [{"path": "/usr/bin/example"}]})", kMismatch},
    {"SyntaxError", kConfigPath, R"({"watch": ["/usr/bin/example",]})", kInvalidSealdJson},
    {"EmptyFile", kConfigPath, "", kInvalidSealdJson},
    {"HundredThousandLevelsAreRefusedBeforeParsing", kConfigPath,
     R"({"watch": )" + std::string(100000, '[') + std::string(100000, ']') + "}", kInvalidSealdJson},
    {"LargerThanAMebibyte", kConfigPath, R"({"watch": [], "x": ")" + std::string(1024 * 1024, 'a') + "\"}",
     kInvalidSealdJson},
    {"NestingWithinTheLimitIsRead", kConfigPath, R"({"watch": [[[["/usr/bin/example"]]]]})", kMismatch},
    {"WatchAbsent", kConfigPath, R"({"other": true})", ""},
    {"WatchNotAnArray", kConfigPath, R"({"watch": "/usr/bin/other"})", ""},
    {"WatchNull", kConfigPath, R"({"watch": null})", ""},
    {"RootNotAnObject", kConfigPath, R"(["/usr/bin/other"])", ""},
    {"ConfigurationOfAnotherPackageIsNotExamined", "/etc/seald/config.d/other.json", "{", ""},
    {"OtherEndingIsNotExamined", "/etc/seald/config.d/example.json.bak", "{", ""},
};

class SealdValidation : public testing::TestWithParam<SealdCase> {
protected:
    TestSupport::ValidationRoot m_root;
    TestSupport::TempDir m_extracted;
};

TEST_P(SealdValidation, ComparesTheWatchListWithThePackageFiles)
{
    const SealdCase &c = GetParam();
    // Copied because the constant list is shared by all cases; the configuration is added since it
    // belongs to the package too.
    std::vector<std::string> paths = kPackageFiles;
    paths.push_back(c.packagePath);
    // The local name is the same in each case, so only the package path can decide whether the
    // file is examined. The rows with other paths hold a lone "{", which would be reported if it
    // were read.
    const Entry entry{c.packagePath, m_extracted.write("config.json", c.content)};

    // The whole output is compared, so a repeated or additional message fails the case.
    EXPECT_EQ(ValidatorTest::runValidator<Validator::Seald>(ValidatorTest::packageWithFiles("example", paths),
                                                            Config(Profile(0)), {entry}),
              c.output);
}

// Case names are used unchanged and must therefore be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Seald, SealdValidation, testing::ValuesIn(kSealdCases),
                         [](const testing::TestParamInfo<SealdCase> &info) { return std::string(info.param.name); });

TEST(Seald, UnreadableConfigurationIsInvalidJson)
{
    TestSupport::ValidationRoot root;
    // Nothing is written at this local path. The package path still matches, so the validator
    // accepts the entry and then fails to read it, with the same message as for a syntax error.
    const Entry entry{kConfigPath, root / "missing.json"};

    EXPECT_EQ(ValidatorTest::runValidator<Validator::Seald>(ValidatorTest::packageWithFiles("example", {kConfigPath}),
                                                            Config(Profile(0)), {entry}),
              kInvalidSealdJson);
}

} // namespace
