/*
 * Feeds packages with generated image files to the icon validator and checks which of the four
 * required sizes, 86, 108, 128 and 172, it reports. A case lists package paths with their contents
 * and the messages expected. The test writes the contents to temporary files, pairs these with
 * their package paths and compares the collected output, sorted, because missing icons come in no
 * fixed order. The table starts from a complete set of icons and changes one thing at a time.
 */
#include "validator/Icon.h"

#include "support/TempDir.h"
#include "validator/tests/Images.h"
#include "validator/tests/RunValidator.h"
#include "validator/tests/ValidationRoot.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using Validator::Config;
using Validator::Profile;
using ValidatorTest::Entry;
using ValidatorTest::jpegImage;
using ValidatorTest::pngImage;

namespace {

const std::string kDirectory = "/usr/share/icons/hicolor/";

std::string iconPath(int size)
{
    // The file name must match the package name `example` that the test hands to packageWithFiles.
    return kDirectory + std::to_string(size) + "x" + std::to_string(size) + "/apps/example.png";
}

std::string iconMessage(int size)
{
    return "(ERROR)\t\t[" + iconPath(size) + "] Icon not found or file resolution is incorrect";
}

// Missing icons are reported in no particular order.
std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Repeated lines are kept, so an icon reported twice makes the comparison fail. Empty text
    // gives an empty list, which is what a case without messages expects.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct IconFile {
    std::string packagePath;
    std::string content;
};

std::vector<IconFile> goodIcons()
{
    return {{iconPath(86), pngImage(86, 86)},
            {iconPath(108), pngImage(108, 108)},
            {iconPath(128), pngImage(128, 128)},
            {iconPath(172), pngImage(172, 172)}};
}

std::vector<IconFile> goodIconsWith(int size, const IconFile &replacement)
{
    std::vector<IconFile> icons = goodIcons();
    // The whole entry is exchanged, path included, so the replacement has to repeat the path if
    // the icon is to stay in place. A size outside the four matches nothing and leaves the set
    // unchanged.
    std::replace_if(
        icons.begin(), icons.end(), [&](const IconFile &icon) { return icon.packagePath == iconPath(size); },
        replacement);
    return icons;
}

std::vector<IconFile> goodIconsWithout(int size)
{
    std::vector<IconFile> icons = goodIcons();
    std::erase_if(icons, [&](const IconFile &icon) { return icon.packagePath == iconPath(size); });
    return icons;
}

struct IconCase {
    const char *name;
    int profile;
    std::vector<IconFile> files;
    std::vector<std::string> messages;
};

// Googletest finds this overload through the argument's namespace and shows the name on failure,
// rather than a dump of the case.
void PrintTo(const IconCase &c, std::ostream *os)
{
    *os << c.name;
}

// An icon with faulty content is expected to give the same message as a missing one, and to give
// it once. Both dimensions count: 108 by 86 fails at the 108 path. Content counts over the file
// name, so a JPEG of the right size fails as well.
const IconCase kCases[] = {
    {"AllFourSizesPass", 0, goodIcons(), {}},
    {"MissingIconIsReportedByFinish", 0, goodIconsWithout(172), {iconMessage(172)}},
    {"NoIconAtAllReportsEverySize", 0, {}, {iconMessage(86), iconMessage(108), iconMessage(128), iconMessage(172)}},
    {"SmallerSquareImage", 0, goodIconsWith(108, {iconPath(108), pngImage(86, 86)}), {iconMessage(108)}},
    {"WidthRightHeightWrong", 0, goodIconsWith(108, {iconPath(108), pngImage(108, 86)}), {iconMessage(108)}},
    {"JpegNamedPng", 0, goodIconsWith(128, {iconPath(128), jpegImage(128, 128)}), {iconMessage(128)}},
    {"TextFileNamedPng", 0, goodIconsWith(86, {iconPath(86), "not an image\n"}), {iconMessage(86)}},
    {"IconsUnderOtherNamesAndDirectoriesAreIgnored",
     0,
     [] {
         // The 86 icon is missing and the added files only resemble it: another letter case,
         // another theme, a `scalable` folder. The wrongly sized image under 64x64 brings no
         // message, since that size is not required.
         std::vector<IconFile> icons = goodIconsWithout(86);
         icons.push_back({kDirectory + "86x86/apps/Example.png", pngImage(86, 86)});
         icons.push_back({"/usr/share/icons/other/86x86/apps/example.png", pngImage(86, 86)});
         icons.push_back({kDirectory + "scalable/apps/example.png", pngImage(86, 86)});
         icons.push_back({kDirectory + "64x64/apps/example.png", pngImage(10, 10)});
         return icons;
     }(),
     {iconMessage(86)}},
    {"SecondEntryWithAnAcceptedPathIsNotExamined",
     0,
     [] {
         // The good icon comes first and settles the path, so the text file offered later under
         // the same path goes unreported.
         std::vector<IconFile> icons = goodIcons();
         icons.push_back({iconPath(86), "not an image\n"});
         return icons;
     }(),
     {}},
    {"ProfileWithoutIconsExaminesNothing", 1, {{iconPath(86), "not an image\n"}}, {}},
};

class IconValidation : public testing::TestWithParam<IconCase> {
protected:
    TestSupport::ValidationRoot m_root;
    TestSupport::TempDir m_extracted;
};

TEST_P(IconValidation, ReportsEachRequiredIconThatIsMissingOrOfTheWrongSize)
{
    const IconCase &c = GetParam();
    std::vector<Entry> entries;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.files.size(); ++i) {
        // Local names come from the index and not from the package path, because a case may hold
        // the same path twice and the second file would overwrite the first.
        const auto local = m_extracted.write("entry-" + std::to_string(i), c.files[i].content);
        entries.push_back({c.files[i].packagePath, local});
        paths.push_back(c.files[i].packagePath);
    }

    const std::string output = ValidatorTest::runValidator<Validator::Icon>(
        ValidatorTest::packageWithFiles("example", paths), Config(Profile(c.profile)), entries);

    std::vector<std::string> expected = c.messages;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedLines(output), expected);
}

INSTANTIATE_TEST_SUITE_P(Icons, IconValidation, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IconCase> &info) { return std::string(info.param.name); });

} // namespace
