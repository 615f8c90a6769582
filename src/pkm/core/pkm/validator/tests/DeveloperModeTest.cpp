/*
 * Checks how the validation switch is read from developer-moded.conf and what is printed to stderr
 * when it cannot be used. A ValidationRoot supplies the file, readSwitch() reads the switch and
 * captures stderr, and the tests compare both. Only a recognised "off" value turns validation off;
 * an absent, unknown or unreadable setting leaves it on and prints one line. The last test goes
 * through Validator::Config to show when the value is taken.
 */
#include "validator/Config.h"
#include "validator/ConfigBase.h"

#include "validator/tests/ValidationRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using TestSupport::ValidationRoot;

namespace {

// The same line covers a missing key and a value that is present but not recognised, such as "no",
// "2" or "False".
const std::string kNotFound = "Config parameter 'developermode.validationEnabled' in developer-moded.conf not found. "
                              "Using default value for validation enabled: true\n";
// Just the tail of the message: the reader's own error text stands between the fixed beginning and
// this.
const std::string kReadErrorEnd = ". Using default value for validation enabled: true\n";

struct Reading {
    bool enabled;
    std::string stderrText;
};

Reading readSwitch()
{
    // GoogleTest allows one stderr capture at a time, so each start needs the matching
    // GetCapturedStderr, which also ends it.
    testing::internal::CaptureStderr();
    const bool enabled = Configuration::readValidationEnabled();
    return {enabled, testing::internal::GetCapturedStderr()};
}

TEST(DeveloperMode, FileDecidesWhetherErrorsCount)
{
    // Accepted values are exactly true, false, 1 and 0, with blanks around them ignored. The key
    // counts only inside the developermode group, so a false in another group or before the first
    // header has no effect.
    struct Case {
        const char *file;
        bool enabled;
        bool notFoundLine;
    } cases[] = {
        {"[developermode]\nvalidationEnabled=false\n", false, false},
        {"[developermode]\nvalidationEnabled=0\n", false, false},
        {"[developermode]\nvalidationEnabled = false \n", false, false},
        {"[developermode]\nvalidationEnabled=true\n", true, false},
        {"[developermode]\nvalidationEnabled=1\n", true, false},
        {"[other]\nvalidationEnabled=false\n[developermode]\ndebug=1\n", true, true},
        {"[developermode]\nvalidationEnabled=no\n", true, true},
        {"[developermode]\nvalidationEnabled=2\n", true, true},
        {"[developermode]\nvalidationEnabled=False\n", true, true},
        {"[developermode]\nvalidationEnabled=\n", true, true},
        {"validationEnabled=false\n[developermode]\n", true, true},
        {"", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ValidationRoot root;
        root.setDeveloperMode(c.file);
        const auto reading = readSwitch();
        EXPECT_EQ(reading.enabled, c.enabled);
        EXPECT_EQ(reading.stderrText, c.notFoundLine ? kNotFound : "");
    }
}

TEST(DeveloperMode, UnreadableFileKeepsValidationEnabledWithTheReadersText)
{
    // In two rows the file does say false, yet validation stays on: one syntax error or duplicate
    // discards the whole file, not just the bad line. A null file stands for no file at all.
    struct Case {
        const char *file;
        const char *readerText;
    } cases[] = {
        {nullptr, "cannot open file"},
        {"[developermode]\nvalidationEnabled\n", "'=' character not found"},
        {"[developermode]\nvalidationEnabled=false\nvalidationEnabled=false\n", "duplicate key"},
        {"[developermode]\nvalidationEnabled=false\n[developermode]\n", "duplicate section"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        ValidationRoot root;
        if (c.file)
            root.setDeveloperMode(c.file);
        else
            root.removeDeveloperMode();
        const auto reading = readSwitch();
        EXPECT_TRUE(reading.enabled);
        EXPECT_THAT(reading.stderrText, testing::StartsWith("Error reading developer-moded.conf: "));
        EXPECT_THAT(reading.stderrText, testing::EndsWith(kReadErrorEnd));
        EXPECT_THAT(reading.stderrText, testing::HasSubstr(c.readerText));
        // Exactly one newline, so the reader's text adds no line break of its own.
        EXPECT_EQ(std::count(reading.stderrText.begin(), reading.stderrText.end(), '\n'), 1);
    }
}

TEST(DeveloperMode, FileMovesWithTheRoot)
{
    ValidationRoot enabledRoot;
    EXPECT_TRUE(readSwitch().enabled);
    // The first root is still alive here; the switch is read from the root created last.
    ValidationRoot disabledRoot;
    disabledRoot.setDeveloperMode("[developermode]\nvalidationEnabled=false\n");
    EXPECT_FALSE(readSwitch().enabled);
}

TEST(DeveloperMode, EveryRuleSetReadsTheFileAnew)
{
    ValidationRoot root;
    const Validator::Config before(Validator::Profile(0));
    // The file changes between the two constructions. The first Config still answers true
    // afterwards, so it holds the value from its own construction, and the second one reads the
    // file again.
    root.setDeveloperMode("[developermode]\nvalidationEnabled=false\n");
    const Validator::Config after(Validator::Profile(0));
    EXPECT_TRUE(before.validationEnabled());
    EXPECT_FALSE(after.validationEnabled());
}

} // namespace
