/*
 * Tests the validators of two optional groups, Attestation and X-Talvor-Capabilities. Both tables
 * share one row type: withGroup appends the row's text to a valid main and sandbox group, the
 * validator runs on the result, and its messages must match in order. A file that cannot be parsed
 * or read is reported through the general desktop messages instead of those of the section, which
 * the last rows and the closing test check.
 */
#include "validator/DesktopAttestation.h"
#include "validator/DesktopCapabilities.h"
#include "validator/messages/AttestationMessages.h"
#include "validator/messages/CapabilitiesMessages.h"
#include "validator/messages/DesktopMessages.h"

#include "validator/tests/DesktopChecks.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::DesktopChecks;
using TestSupport::Finding;
using TestSupport::mainGroup;
using TestSupport::printed;
using TestSupport::sandboxGroup;

namespace {

Finding attestation(unsigned id, std::vector<std::string> args)
{
    return {Validator::Messages::attestation, id, std::move(args)};
}

Finding capabilities(unsigned id, std::vector<std::string> args)
{
    return {Validator::Messages::capabilities, id, std::move(args)};
}

struct SectionsCase {
    const char *name;
    // Appended after the valid groups; an empty string means that the group is absent, which is
    // allowed.
    std::string group;
    std::vector<Finding> expected;
};

// Names the tests of both suites, since they share this row type.
void PrintTo(const SectionsCase &c, std::ostream *os)
{
    *os << c.name;
}

// The sandbox group is kept valid and unchanged, so that the messages can be traced to the
// appended text.
std::string withGroup(const std::string &group)
{
    return mainGroup() + sandboxGroup() + group;
}

class DesktopAttestationCases : public testing::TestWithParam<SectionsCase> {};

TEST_P(DesktopAttestationCases, LogExactlyTheExpectedMessages)
{
    DesktopChecks checks;
    EXPECT_EQ(checks.run<Validator::DesktopAttestation>(withGroup(GetParam().group)), printed(GetParam().expected));
}

// The checks stop at the first kind of fault: a missing key (2) hides extra keys, and an extra key
// (0) hides a bad value (1). So "Mode=1" alone reports the missing key, and "none" beside Mode
// goes unmentioned. An empty group is not the same as no group; it lacks the key and gives 2.
// Extra keys come sorted by byte value, Alpha before Zeta, unlike the unknown sandbox keys, which
// keep file order.
INSTANTIATE_TEST_SUITE_P(
    Attestation, DesktopAttestationCases,
    testing::Values(SectionsCase{"NoGroup", "", {}},
                    SectionsCase{"EmptyGroup", "[Attestation]\n", {attestation(2, {"ActionOnBadAttestation", "Attestation"})}},
                    SectionsCase{"RemoveAll", "[Attestation]\nActionOnBadAttestation=RemoveAll\n", {}},
                    SectionsCase{"None", "[Attestation]\nActionOnBadAttestation=None\n", {}},
                    SectionsCase{"LowerCaseValue",
                         "[Attestation]\nActionOnBadAttestation=none\n",
                         {attestation(1, {"none", "ActionOnBadAttestation"})}},
                    SectionsCase{"ExtraKeyStopsTheValueCheck",
                         "[Attestation]\nActionOnBadAttestation=none\nMode=1\n",
                         {attestation(0, {"Mode", "Attestation"})}},
                    SectionsCase{"ExtraKeysInByteOrder",
                         "[Attestation]\nZeta=1\nActionOnBadAttestation=None\nAlpha=1\n",
                         {attestation(0, {"Alpha", "Attestation"}), attestation(0, {"Zeta", "Attestation"})}},
                    SectionsCase{"MissingKeyStopsTheKeyCheck",
                         "[Attestation]\nMode=1\n",
                         {attestation(2, {"ActionOnBadAttestation", "Attestation"})}},
                    SectionsCase{"LocalisedKey",
                         "[Attestation]\nActionOnBadAttestation=None\nActionOnBadAttestation[de]=None\n",
                         {attestation(0, {"ActionOnBadAttestation[de]", "Attestation"})}}),
    testing::PrintToStringParamName());

class DesktopCapabilitiesCases : public testing::TestWithParam<SectionsCase> {};

TEST_P(DesktopCapabilitiesCases, LogExactlyTheExpectedMessages)
{
    DesktopChecks checks;
    EXPECT_EQ(checks.run<Validator::DesktopCapabilities>(withGroup(GetParam().group)), printed(GetParam().expected));
}

// A run of semicolons counts as one separator, so "Mouse;;Tablet" is clean, but one at the end
// leaves an empty item: "Mouse;" gives message 1 with "". Blanks around key and value are dropped.
// A key given twice makes the whole file unreadable, even in a group this validator does not
// judge, and yields desktop message 15 alone.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, DesktopCapabilitiesCases,
    testing::Values(
        SectionsCase{"NoGroup", "", {}},
        SectionsCase{"KnownValues",
             "[X-Talvor-Capabilities]\nInput=Mouse;Tablet\nUserInterface=ResizeableContent\n"
             "ScreenOrientation=Portrait;LandscapeInverted\n",
             {}},
        SectionsCase{"DoubleSeparator", "[X-Talvor-Capabilities]\nInput=Mouse;;Tablet\n", {}},
        SectionsCase{"TrailingSeparator", "[X-Talvor-Capabilities]\nInput=Mouse;\n", {capabilities(1, {"", "Input"})}},
        SectionsCase{"EmptyValue", "[X-Talvor-Capabilities]\nInput=\n", {capabilities(1, {"", "Input"})}},
        SectionsCase{"UnknownValue", "[X-Talvor-Capabilities]\nInput=Keyboard\n", {capabilities(1, {"Keyboard", "Input"})}},
        SectionsCase{"UnknownValuesInItemOrder",
             "[X-Talvor-Capabilities]\nScreenOrientation=Up;Portrait;down\n",
             {capabilities(1, {"Up", "ScreenOrientation"}), capabilities(1, {"down", "ScreenOrientation"})}},
        SectionsCase{"LowerCaseKey",
             "[X-Talvor-Capabilities]\ninput=Mouse\n",
             {capabilities(0, {"input", "X-Talvor-Capabilities"})}},
        SectionsCase{"BlanksAroundValue", "[X-Talvor-Capabilities]\nInput = Mouse \n", {}},
        SectionsCase{"KeyTwiceInAGroup",
             "[X-Talvor-Capabilities]\nInput=Mouse\nInput=Tablet\n",
             {{Validator::Messages::desktop, 15}}},
        SectionsCase{"KeyTwiceInAnotherGroup", "[Attestation]\nA=1\nA=2\n", {{Validator::Messages::desktop, 15}}}),
    testing::PrintToStringParamName());

// Calls validate directly, because run takes the text of a file and this case needs a file that
// does not exist.
TEST(DesktopCapabilities, UnreadableFileIsABrokenDesktopFile)
{
    DesktopChecks checks;
    // Shares the logger with the checks object, which must outlive the section.
    Validator::DesktopCapabilities section(checks.meta(), checks.config(), checks.sharedLogger());
    const auto missing = (checks.extracted() / "missing.desktop").string();
    // The path to read is the second argument. The messages arrive on standard error, so the call
    // has to happen inside the capture.
    EXPECT_EQ(TestSupport::capturedStderr([&] { section.validate(checks.desktopPath(), missing); }),
              printed({{Validator::Messages::desktop, 15}}));
}

} // namespace
