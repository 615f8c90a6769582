/*
 * Checks how a map of named D-Bus variants turns into the parameters of a package operation.
 * Option maps go through parseOperationParameters, and describe() flattens the result to one line,
 * so that one string comparison covers a whole parameter set. Good options are compared by that
 * line, while a wrong variant type or an unstorable value has to end in a Common::Error, whose
 * code and in part whose text are compared.
 */
#include "OperationParameters.h"

#include "foundation/tests/ExpectError.h"

#include <gtest/gtest.h>

using Daemon::PKM::OperationOptions;
using Daemon::PKM::parseOperationParameters;

namespace {

using Source = sdbus::Struct<std::string, std::string>;
using Extra = std::map<std::string, std::string>;

// The parameters as one comparable line.
std::string describe(const Core::PKM::Parameters &parameters)
{
    // A flag that is off still leaves a "-" in its place, so the position tells which flag is
    // meant: "- notify -" is notifications alone.
    std::string text = std::string(parameters.showPrompt() ? "prompt" : "-") +
                       (parameters.showNotifications() ? " notify" : " -") +
                       (parameters.keepUserData() ? " keep" : " -");
    for (const auto &[key, value] : parameters.extraDatabaseData())
        text += " " + key + "=" + value;
    // Without an override nothing is added, which is how the case with an empty key id shows that
    // such a source counts as none.
    if (parameters.overrideSource())
        text += " source=" + parameters.overrideSource()->keyId() + "/" + parameters.overrideSource()->subject();
    return text;
}

} // namespace

TEST(OperationParameters, KnownKeysOfTheirTypeChangeTheDefaultsAndUnknownKeysAreIgnored)
{
    struct Case {
        OperationOptions options;
        std::string parameters;
        bool isDefault;
    };
    const std::vector<Case> cases{
        {{}, "prompt notify -", true},
        {{{"ShowPrompt", sdbus::Variant(false)},
          {"ShowNotifications", sdbus::Variant(false)},
          {"KeepUserData", sdbus::Variant(true)}},
         "- - keep",
         false},
        {{{"ShowPrompt", sdbus::Variant(true)}}, "prompt notify -", true},
        {{{"Unknown", sdbus::Variant(false)}, {"KeepUserData", sdbus::Variant(true)}}, "prompt notify keep", false},
        {{{"ExtraDatabaseData", sdbus::Variant(Extra{{"store.origin", "market"}})}},
         "prompt notify - store.origin=market",
         false},
        {{{"OverrideSource", sdbus::Variant(Source("KEY", "CN=Source"))}},
         "prompt notify - source=KEY/CN=Source",
         false},
        {{{"OverrideSource", sdbus::Variant(Source("", "CN=Source"))}}, "prompt notify -", true},
    };
    for (const auto &c : cases) {
        const auto parameters = parseOperationParameters(c.options);
        EXPECT_EQ(describe(parameters), c.parameters);
        // isDefault() judges the resulting values and not which keys were given: ShowPrompt sent
        // as true still counts as default.
        EXPECT_EQ(Daemon::PKM::isDefault(parameters), c.isDefault) << c.parameters;
    }
    const OperationOptions unknown{{"FutureOption", sdbus::Variant(1)},
                                   {"KeepUserData", sdbus::Variant(true)},
                                   {"Another", sdbus::Variant(false)}};
    // The names come back sorted, not in the order written above, and the known KeepUserData is
    // left out.
    EXPECT_EQ(Daemon::PKM::unknownOptionNames(unknown), (std::vector<std::string>{"Another", "FutureOption"}));
}

TEST(OperationParameters, AKnownKeyOfAnotherTypeIsRefused)
{
    // The messages quote D-Bus signatures, the required one first: b is a boolean, s a string, i a
    // 32-bit integer. A map from string to integer is a{si} and fails against a{ss}, although its
    // keys fit.
    const std::vector<std::pair<OperationOptions, std::string>> cases{
        {{{"KeepUserData", sdbus::Variant(std::string("true"))}},
         "The option \"KeepUserData\" must be of type b, not s"},
        {{{"ShowPrompt", sdbus::Variant(int32_t{0})}, {"Unknown", sdbus::Variant(false)}},
         "The option \"ShowPrompt\" must be of type b, not i"},
        {{{"ShowNotifications", sdbus::Variant(std::string("false"))}},
         "The option \"ShowNotifications\" must be of type b, not s"},
        {{{"ExtraDatabaseData", sdbus::Variant(std::map<std::string, int32_t>{{"store.origin", 1}})}},
         "The option \"ExtraDatabaseData\" must be of type a{ss}, not a{si}"},
        {{{"OverrideSource", sdbus::Variant(std::string("KEY"))}},
         "The option \"OverrideSource\" must be of type (ss), not s"},
    };
    for (const auto &[options, message] : cases) {
        try {
            parseOperationParameters(options);
            // Reached when nothing was thrown; without it an accepted option would let the test
            // pass unnoticed.
            ADD_FAILURE() << "accepted: " << message;
        } catch (const Common::Error &e) {
            EXPECT_EQ(e.code(), Common::make_error_code(Common::ErrorCode::InvalidArguments));
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(OperationParameters, ExtraDataThatTheMetadataFileCannotHoldIsRefused)
{
    // The variant has the right type, a{ss}, so the refusal must come from the value, which holds
    // a line break.
    const OperationOptions options{{"ExtraDatabaseData", sdbus::Variant(Extra{{"store.origin", "a\nb"}})}};

    try {
        parseOperationParameters(options);
        ADD_FAILURE() << "accepted";
    } catch (const Common::Error &e) {
        EXPECT_EQ(e.code(), Common::make_error_code(Common::ErrorCode::InvalidArguments));
    }
}
