/*
 * Checks dotted version parsing and comparison, the rule that matches an OS version against a list
 * of minimums, and the manifest validator that builds on them. The first tests call the version
 * functions directly. The later ones go through a fixture that writes an os-release into a scratch
 * root and a manifest into a temporary directory, runs the validator on that entry and compares
 * the complete log. An empty expected log means that nothing was reported. A test that needs
 * another OS version has to overwrite os-release before it validates.
 */
#include "validator/Manifest.h"

#include "foundation/tests/ExpectError.h"
#include "support/TempDir.h"
#include "validator/tests/RunValidator.h"
#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Validator::Config;
using Validator::Profile;
using Validator::Version;
using ValidatorTest::Entry;

namespace {

// The empty version is the result for a refused text. One bad character rejects the whole text, so
// "5.0b" gives {} and not {5, 0}. Leading zeros are dropped, as "007.10" becomes {7, 10}. The
// largest accepted part is 2147483647; one more gives {}, and so does a number too long even for
// 64 bits.
TEST(ManifestVersion, ParsesDecimalPartsOnly)
{
    const struct {
        std::string text;
        Version version;
    } cases[] = {
        {"4.0.2", {4, 0, 2}},
        {"5", {5}},
        {"007.10", {7, 10}},
        {"2147483647.0", {2147483647, 0}},
        {"2147483648", {}},
        {"99999999999999999999", {}},
        {"", {}},
        {"5..0", {}},
        {"5.0.", {}},
        {".5", {}},
        {"5.0b", {}},
        {"+5.0", {}},
        {"-5", {}},
        {" 5.0", {}},
        {"\"5.0\"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Validator::parseVersion(c.text), c.version) << c.text;
}

// Parts are compared from left to right, and a version that runs out of parts first is the lower
// one. So 4.1 is below 4.1.0, which means trailing zeros matter, and the empty version is below
// {0}.
TEST(ManifestVersion, ShorterVersionIsLowerThanItsExtensions)
{
    const struct {
        Version a;
        Version b;
        int sign;
    } cases[] = {
        {{4, 1}, {4, 1, 0}, -1}, {{4, 1, 0}, {4, 1, 1}, -1}, {{4, 1, 1}, {4, 2}, -1}, {{4, 2}, {4, 2}, 0},
        {{}, {0}, -1},           {{5}, {4, 9, 9}, 1},
    };
    for (const auto &c : cases) {
        const int result = Validator::compareVersions(c.a, c.b);
        // The expression reduces the result to -1, 0 or 1, so the comparison may return any
        // magnitude as long as its sign is right.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        // Swapping the operands must flip the sign, which catches a comparison that is right in
        // one direction only.
        const int reverse = Validator::compareVersions(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    }
}

TEST(ManifestVersion, HighestMinimumIsOpenEndedLowerOnesHoldWithinTheirReleaseLine)
{
    const struct {
        std::string os;
        std::vector<std::string> minimal;
        bool compatible;
    } cases[] = {
        {"5.2", {"5.0.1", "4.0.2"}, true},
        {"4.0.5", {"5.0.1", "4.0.2"}, true},
        {"4.0.5", {"4.0.2", "5.0.1"}, true},
        {"4.0.1", {"5.0.1", "4.0.2"}, false},
        {"4.1.0", {"5.0.1", "4.0.2"}, false},
        {"5.0.0", {"5.0.1", "4.0.2"}, false},
        {"4.5", {"5.0", "4.1"}, true},
        {"5.0", {"5.0"}, true},
        {"5.0", {"5"}, true},
        {"5.0", {"5.0.0"}, false},
        {"5.0", {"5.0.1"}, false},
        {"5", {"5.0"}, false},
        {"5.0", {}, false},
        {"5.0", {"4.0", "x"}, false},
        {"\"5.0\"", {"1"}, false},
        // A one-part lower minimum opens no release line.
        {"4.2", {"5.0", "4"}, false},
        // The ceiling of the largest part lies past the 32-bit range and still bounds the line.
        {"1.2147483647.9", {"2.0", "1.2147483647.3"}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Validator::isOsVersionCompatible(c.os, c.minimal), c.compatible) << c.os;
}

// The logs are compared byte for byte, including the two tabs after (ERROR) and the single one
// after (WARNING). These strings have to stay above kManifestCases, which copies them while the
// globals of this source are initialised in order of definition.
const std::string kInvalidJson = "(ERROR)\t\t[manifest] manifest file contains invalid JSON\n";
const std::string kMissing = "(ERROR)\t\t[manifest] missing minOSVersion field\n";
const std::string kInvalidVersion = "(ERROR)\t\t[manifest] invalid version in minOSVersion field\n";
const std::string kIncompatible = "(ERROR)\t\t[manifest] package minOSVersion incompatible with this OS version\n";

std::string unknownKey(const std::string &key)
{
    return "(WARNING)\t[" + key + "] Unknown manifest key\n";
}

std::string wrongType(const std::string &key)
{
    return "(ERROR)\t\t[" + key + "] Manifest key has wrong type\n";
}

// The name becomes part of a GoogleTest test name, so it must be unique in the table and use only
// letters, digits and underscores. The output is the whole expected log, not an excerpt.
struct ManifestCase {
    const char *name;
    std::string content;
    std::string output;
};

// GoogleTest finds this overload through the argument's type and uses it to describe a parameter.
// Printing just the name keeps manifests of a hundred thousand brackets or a mebibyte of text out
// of the test output.
void PrintTo(const ManifestCase &c, std::ostream *os)
{
    *os << c.name;
}

// The OS version of the scratch root is 5.0.
const ManifestCase kManifestCases[] = {
    {"CompatibleWithAllKeys", R"({"minOSVersion": "5.0", "keepMediaActiveInBackground": true})", ""},
    {"CompatibleListInAnyOrder", R"({"minOSVersion": ["4.0.2", "5.0"]})", ""},
    {"EmptyFile", "", kInvalidJson},
    {"ArrayDocument", R"(["5.0"])", kInvalidJson},
    {"StringDocument", R"("5.0")", kInvalidJson},
    {"Comment", "{\"minOSVersion\": \"5.0\" // since 5.0\n}", kInvalidJson},
    {"TrailingComma", R"({"minOSVersion": "5.0",})", kInvalidJson},
    {"InvalidUtf8", "{\"minOSVersion\": \"5.0\", \"x\xff\": 1}", kInvalidJson},
    {"TextAfterTheValue", R"({"minOSVersion": "5.0"} {})", kInvalidJson},
    {"NaN", R"({"minOSVersion": "5.0", "x": NaN})", kInvalidJson},
    {"NestedTooDeep", R"({"x": )" + std::string(40, '[') + std::string(40, ']') + "}", kInvalidJson},
    {"HundredThousandLevelsAreRefusedBeforeParsing",
     R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}", kInvalidJson},
    {"LargerThanAMebibyte", R"({"minOSVersion": "5.0", "x": ")" + std::string(1024 * 1024, 'a') + "\"}", kInvalidJson},
    {"BracketsInsideStringsAreNoNesting", R"({"minOSVersion": "5.0", "x": "[[[[\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
     unknownKey("x")},
    {"EmptyObject", "{}", kMissing},
    {"KeyCaseDiffers", R"({"KeepMediaActiveInBackground": true, "minOSVersion": "5.0"})",
     unknownKey("KeepMediaActiveInBackground")},
    {"EveryMemberIsExamined", R"({"a": 1, "keepMediaActiveInBackground": "yes", "b": 2, "minOSVersion": "9"})",
     unknownKey("a") + wrongType("keepMediaActiveInBackground") + unknownKey("b") + kIncompatible},
    {"NullFlag", R"({"keepMediaActiveInBackground": null, "minOSVersion": "5.0"})",
     wrongType("keepMediaActiveInBackground")},
    {"NumberFlag", R"({"keepMediaActiveInBackground": 1, "minOSVersion": "5.0"})",
     wrongType("keepMediaActiveInBackground")},
    {"NullVersion", R"({"minOSVersion": null})", kMissing},
    {"NumberVersion", R"({"minOSVersion": 5.0})", kInvalidVersion},
    {"BooleanVersion", R"({"minOSVersion": true})", kInvalidVersion},
    {"ObjectVersion", R"({"minOSVersion": {"min": "5.0"}})", kInvalidVersion},
    {"NumberInVersionList", R"({"minOSVersion": ["5.0", 4]})", kInvalidVersion},
    {"EmptyVersionList", R"({"minOSVersion": []})", kIncompatible},
    {"LetterInVersion", R"({"minOSVersion": "5.0b"})", kIncompatible},
    {"EmptyPartInVersion", R"({"minOSVersion": "5..0"})", kIncompatible},
    {"TrailingDotInVersion", R"({"minOSVersion": "5.0."})", kIncompatible},
    {"SignedVersion", R"({"minOSVersion": "+5.0"})", kIncompatible},
    {"EmptyVersion", R"({"minOSVersion": ""})", kIncompatible},
    {"LongerVersion", R"({"minOSVersion": "5.0.0"})", kIncompatible},
    {"DuplicateKeyKeepsTheLastValue", R"({"minOSVersion": "5.0", "minOSVersion": "5.1"})", kIncompatible},
};

// The parameterised test and the plain TEST_F tests share this fixture. The plain ones must not
// call GetParam, which has a value only inside TEST_P.
class ManifestValidation : public testing::TestWithParam<ManifestCase> {
protected:
    // The version is written without quotes because a quoted one is compatible with no manifest.
    ManifestValidation() { m_root.write("etc/os-release", "NAME=Talvor\nVERSION_ID=5.0\n"); }

    // The content lands in the same extracted file whatever packagePath says. The path inside the
    // package and the path on disk are therefore independent, and a test can vary the first alone.
    std::string validate(const std::string &packagePath, const std::string &content)
    {
        const Entry entry{packagePath, m_extracted.write("manifest.json", content)};
        return ValidatorTest::runValidator<Validator::Manifest>(
            ValidatorTest::packageWithFiles("example", {packagePath}), Config(Profile(0)), {entry});
    }

    TestSupport::ValidationRoot m_root;
    TestSupport::TempDir m_extracted;
};

// Comparing the full log also fixes the number and order of messages. In EveryMemberIsExamined the
// findings for "a", the flag and "b" come in member order, followed by the incompatibility of "9"
// with OS 5.0, so an early error does not end the examination.
TEST_P(ManifestValidation, ReportsKeysTypesAndTheMinimalOsVersion)
{
    EXPECT_EQ(validate("/manifest.json", GetParam().content), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestValidation, testing::ValuesIn(kManifestCases),
                         [](const testing::TestParamInfo<ManifestCase> &info) { return std::string(info.param.name); });

// The content "{" is broken JSON and would be reported if it were read, so an empty log proves
// that the file was skipped. The second path shows that a mere prefix match with /manifest.json is
// not enough.
TEST_F(ManifestValidation, ManifestAtAnotherPathIsNotExamined)
{
    EXPECT_EQ(validate("/usr/share/example/manifest.json", "{"), "");
    EXPECT_EQ(validate("/manifest.json.orig", "{"), "");
}

TEST_F(ManifestValidation, UnreadableManifestIsInvalidJson)
{
    // The package lists the manifest, but nothing creates this extracted file, so reading it
    // fails. That has to end in a message and not in an exception.
    const Entry entry{"/manifest.json", m_extracted / "missing.json"};
    EXPECT_EQ(ValidatorTest::runValidator<Validator::Manifest>(
                  ValidatorTest::packageWithFiles("example", {"/manifest.json"}), Config(Profile(0)), {entry}),
              kInvalidJson);
}

// Minimum "1" would be met by an unquoted 5.0, so the quotes alone cause the refusal.
TEST_F(ManifestValidation, QuotedOsVersionMakesEveryManifestIncompatible)
{
    m_root.write("etc/os-release", "VERSION_ID=\"5.0\"\n");
    EXPECT_EQ(validate("/manifest.json", R"({"minOSVersion": "1"})"), kIncompatible);
}

// The numeric minOSVersion is rejected for its type before the OS version is needed, so the absent
// VERSION_ID goes unnoticed there. A well-typed value forces the lookup, which raises an error
// instead of logging a finding.
TEST_F(ManifestValidation, UnknownOsVersionFailsOnlyOnceTheVersionIsChecked)
{
    m_root.write("etc/os-release", "NAME=Talvor\n");
    EXPECT_EQ(validate("/manifest.json", R"({"minOSVersion": 5})"), kInvalidVersion);
    TestSupport::expectError([&] { validate("/manifest.json", R"({"minOSVersion": "5.0"})"); },
                             Common::ErrorCode::Internal, "Couldn't retrieve Talvor OS version");
}

} // namespace
