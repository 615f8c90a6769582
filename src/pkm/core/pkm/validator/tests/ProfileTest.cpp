/*
 * Checks the Profile type and the Config built from it. Profiles are reached by developer
 * subgroup, by value and by name, and unknown ones must raise std::out_of_range with an exact
 * message. Config is more lenient: it takes a Profile of unknown value and uses the regular rules.
 * The last test separates what copies of a Config share from what each holds for itself.
 */
#include "validator/Profile.h"
#include "validator/Config.h"

#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>
#include <optional>

using Validator::Config;
using Validator::Profile;

namespace {

// Passes only if the call throws std::out_of_range with exactly this message. An exception of
// another type is not caught here and fails the test through GoogleTest.
template <typename F>
void expectOutOfRange(F &&call, const std::string &message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const std::out_of_range &error) {
        EXPECT_EQ(error.what(), message);
    }
}

TEST(Profile, DeveloperSubgroupChoosesTheProfile)
{
    struct Case {
        // Subgroup numbers and profile values are two different numberings: subgroup 2 is
        // antivirus, but Profile(2) is mdm. No subgroup in the table leads to pwa.
        int subgroup;
        std::optional<std::string> name;
    } cases[] = {
        {1, "regular"}, {2, "antivirus"}, {3, "extended"},   {4, "mdm"},        {5, "auth"},
        {6, "market"},  {7, "systemapp"}, {0, std::nullopt}, {8, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subgroup);
        if (c.name)
            EXPECT_EQ(Profile::fromSubgroup(c.subgroup).name(), *c.name);
        else
            expectOutOfRange([&] { Profile::fromSubgroup(c.subgroup); },
                             "Unknown developer subgroup: " + std::to_string(c.subgroup));
    }
}

TEST(Profile, NamesAndValuesMapBothWays)
{
    // The position in the array is the profile's value, so the order matters.
    const char *names[] = {"regular", "extended", "mdm", "antivirus", "auth", "market", "systemapp", "pwa"};
    for (int value = 0; value < 8; ++value) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Profile(value).name(), names[value]);
        EXPECT_EQ(Profile::fromName(names[value]).value(), value);
    }
    // Constructing a Profile from an unknown value is allowed; the error comes when its name is
    // asked for.
    expectOutOfRange([] { Profile(8).name(); }, "Unknown profile type: 8");
    expectOutOfRange([] { Profile(-3).name(); }, "Unknown profile type: -3");
    // Names are case-sensitive.
    expectOutOfRange([] { Profile::fromName("Regular"); }, "Unknown profile name: Regular");
    expectOutOfRange([] { Profile::fromName(""); }, "Unknown profile name: ");
}

TEST(Config, EachProfileGetsItsOwnRuleSet)
{
    TestSupport::ValidationRoot root;
    struct Case {
        int value;
        const char *profileName;
        bool requiresDesktopFile;
        bool requiresIcons;
        const char *exclusiveCapability;
    } cases[] = {
        {0, "regular", true, true, ""},    {1, "extended", false, false, ""}, {2, "mdm", false, false, "mdm-client"},
        {3, "antivirus", false, true, ""}, {4, "auth", false, false, ""},     {5, "market", true, true, ""},
        {6, "systemapp", true, true, ""},  {7, "pwa", true, true, ""},        {9, "regular", true, true, ""},
        {-1, "regular", true, true, ""},
    };
    // The rows for 9 and -1 expect exactly what row 0 does, since Config falls back to regular
    // where Profile::name() would throw.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const Config config{Profile(c.value)};
        EXPECT_EQ(config.profileName(), c.profileName);
        EXPECT_EQ(config.requiresDesktopFile(), c.requiresDesktopFile);
        EXPECT_EQ(config.requiresIcons(), c.requiresIcons);
        EXPECT_EQ(config.exclusiveCapability(), c.exclusiveCapability);
        // No profile changes the shared locations or icon sizes.
        EXPECT_EQ(config.binaryDirectory(), "/usr/bin/");
        EXPECT_EQ(config.dataDirectory(), "/usr/share/");
        EXPECT_EQ(config.desktopDirectory(), "/usr/share/applications/");
        EXPECT_EQ(config.iconDirectory(), "/usr/share/icons/hicolor/");
        EXPECT_EQ(config.libexecDirectory(), "/usr/libexec/");
        EXPECT_EQ(config.iconSizes(), (std::vector<int>{86, 108, 128, 172}));
        EXPECT_TRUE(config.validationEnabled());
    }
}

TEST(Config, CopiesShareOneRuleSet)
{
    TestSupport::ValidationRoot root;
    const Config original{Profile(2)};
    Config copy = original;
    // Compares addresses, not contents: a copy must refer to the very same rules instead of
    // duplicating them.
    EXPECT_EQ(&copy.allowedLibraries(), &original.allowedLibraries());
    EXPECT_EQ(&copy.profileName(), &original.profileName());
    // The validation switch is kept per object, so turning it off in the copy leaves the original
    // on.
    copy.setValidationEnabled(false);
    EXPECT_FALSE(original.validationEnabled());

    // Sharing comes from copying alone. A second Config built for the same profile gets rules of
    // its own.
    const Config other{Profile(2)};
    EXPECT_NE(&other.allowedLibraries(), &original.allowedLibraries());
    EXPECT_TRUE(other.validationEnabled());
}

} // namespace
