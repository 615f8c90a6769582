/*
 * Checks Parameters as a value type: its with... methods return a changed copy and leave the
 * object they are called on as it was, so calls can be chained. The extra database data gets the
 * closest look, since it can be replaced or merged and its entries must fit a file made of
 * sections and keys. Bad entries are refused as soon as they are set, with an InvalidArguments
 * error that names the key.
 */
#include "package/Parameters.h"
#include "foundation/tests/ExpectError.h"

#include <gtest/gtest.h>

using Common::ErrorCode;
using Core::PKM::PackageSource;
using Core::PKM::Parameters;
using TestSupport::expectError;

TEST(Parameters, DefaultsAndCopiesLeaveTheOriginalUnchanged)
{
    const Parameters defaults;
    const Parameters changed = defaults.withShowPrompt(false)
                                   .withShowNotifications(false)
                                   .withKeepUserData(true)
                                   .withExtraDatabaseData({{"metadata.webpwa", "true"}})
                                   .withOverrideSource(PackageSource("key", "CN=Source", {}));

    EXPECT_TRUE(defaults.showPrompt());
    EXPECT_TRUE(defaults.showNotifications());
    EXPECT_FALSE(defaults.keepUserData());
    EXPECT_TRUE(defaults.extraDatabaseData().empty());
    EXPECT_FALSE(defaults.overrideSource());

    EXPECT_FALSE(changed.showPrompt());
    EXPECT_FALSE(changed.showNotifications());
    EXPECT_TRUE(changed.keepUserData());
    EXPECT_EQ(changed.extraDatabaseData(), (Parameters::ExtraDatabaseData{{"metadata.webpwa", "true"}}));
    ASSERT_TRUE(changed.overrideSource());
    EXPECT_EQ(changed.overrideSource()->keyId(), "key");
}

TEST(Parameters, ExtraDataIsReplacedOrMergedWithPresentValuesWinning)
{
    const Parameters present = Parameters().withExtraDatabaseData({{"a.kept", "old"}, {"a.other", "1"}});

    // Replacing with an empty map clears the data; nothing of the earlier entries survives.
    EXPECT_TRUE(present.withExtraDatabaseData({}).extraDatabaseData().empty());
    const Parameters::ExtraDatabaseData merged = {{"a.kept", "new"}, {"metadata.webpwa", "true"}};
    // On a shared key the value already present wins: a.kept stays old although the merged map
    // says new. a.other is kept and metadata.webpwa is added, which gives three entries.
    EXPECT_EQ(present.withMergedExtraDatabaseData(merged).extraDatabaseData(),
              (Parameters::ExtraDatabaseData{{"a.kept", "old"}, {"a.other", "1"}, {"metadata.webpwa", "true"}}));
    EXPECT_EQ(merged.at("a.kept"), "new");
}

TEST(Parameters, OverrideSourceReplacesAllItsFields)
{
    // The first source has a bound package and the second has none, so a field-by-field merge
    // would leave bound.app behind and fail below.
    const Parameters first = Parameters().withOverrideSource(PackageSource("old", "CN=Old", {"bound.app"}));
    const Parameters second = first.withOverrideSource(PackageSource("new", "CN=New", {}));
    EXPECT_EQ(second.overrideSource()->keyId(), "new");
    EXPECT_EQ(second.overrideSource()->subject(), "CN=New");
    EXPECT_TRUE(second.overrideSource()->boundPackages().empty());
    EXPECT_EQ(first.overrideSource()->keyId(), "old");
}

TEST(Parameters, ExtraDataThatTheMetadataFileCannotHoldIsRefused)
{
    // Refused keys have no dot or two, an empty section or name, a space at an end, a control
    // character, or a sign such as = or a bracket. Messages show control characters of a key in
    // escaped form. Strings with a NUL carry an explicit length, 5 for the key and 3 for the
    // value, as they would otherwise end at the NUL.
    const struct {
        std::string key, value, message;
    } cases[] = {
        {"nodot", "v", "Extra database data key is not a section.key name: nodot"},
        {"a.b.c", "v", "Extra database data key is not a section.key name: a.b.c"},
        {".key", "v", "Extra database data key is not a section.key name: .key"},
        {"section.", "v", "Extra database data key is not a section.key name: section."},
        {"a.b\n[general]\nid", "v", "Extra database data key is not a section.key name: a.b\\n[general]\\nid"},
        {"a.b\r", "v", "Extra database data key is not a section.key name: a.b\\r"},
        {std::string("a.b\0c", 5), "v", "Extra database data key is not a section.key name: a.b\\0c"},
        {"general.id ", "v", "Extra database data key is not a section.key name: general.id "},
        {" general.id", "v", "Extra database data key is not a section.key name:  general.id"},
        {"a.b=c", "v", "Extra database data key is not a section.key name: a.b=c"},
        {"a]x.b", "v", "Extra database data key is not a section.key name: a]x.b"},
        {"a.[b", "v", "Extra database data key is not a section.key name: a.[b"},
        {"a.;b", "v", "Extra database data key is not a section.key name: a.;b"},
        {"a.#b", "v", "Extra database data key is not a section.key name: a.#b"},
        {"a.b", "x\ny", "Extra database data value of a.b holds a line break or NUL"},
        {"a.b", "x\r", "Extra database data value of a.b holds a line break or NUL"},
        {"a.b", std::string("x\0y", 3), "Extra database data value of a.b holds a line break or NUL"},
    };
    const Parameters parameters;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Parameters::ExtraDatabaseData data = {{c.key, c.value}};
        // Both ways of setting data must refuse the entry, so that merging cannot bring in what
        // replacing would not accept.
        expectError([&] { parameters.withExtraDatabaseData(data); }, ErrorCode::InvalidArguments, c.message);
        expectError([&] { parameters.withMergedExtraDatabaseData(data); }, ErrorCode::InvalidArguments, c.message);
    }
    // Shows how far the rule goes: a hyphen and a space inside a key are fine, and so is an empty
    // value.
    const Parameters::ExtraDatabaseData accepted = {{"my-section.some key", "a value"}, {"x.y", ""}};
    EXPECT_EQ(parameters.withExtraDatabaseData(accepted).extraDatabaseData(), accepted);
}
