/*
 * Exercises the checks that may refuse a package before it is extracted, which they do by throwing
 * a Common::Error. A helper turns each run into one string, so the tables can put the expected
 * result next to the input. Most packages are made from plain facts; the checks that concern only
 * RPM packages get signed ones, together with a signature database on disk. Checks that talk to
 * the trusted sources service get a recorder, whose list of calls shows what was asked and in
 * which order.
 */
#include "controller/CheckPackageArch.h"
#include "controller/CheckPackageHasAllowedSource.h"
#include "controller/CheckPackageHasAllowedSubgroup.h"
#include "controller/CheckPackageNonSystem.h"
#include "controller/CheckPackageOrgname.h"
#include "controller/CheckPackageSignature.h"
#include "controller/TrustPackageSource.h"
#include "package/RpmSignatures.h"

#include "foundation/tests/ExpectError.h"
#include "controller/tests/StepFixtures.h"
#include "support/ScopedEnv.h"

#include <PackageSignatures/Database.h>
#include <filesystem>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::Parameters;
using TestSupport::expectError;
using TestSupport::FactsPackage;
using TestSupport::RecordingTrustedSources;
using TestSupport::ScopedEnv;
using TestSupport::StepTest;
using TestSupport::TestPki;

namespace {

// Runs a check; "accepted", or the refusal's code and text.
std::string outcome(Core::PKM::IPreExtractMiddleware &check, const std::shared_ptr<Core::PKM::Package> &package,
                    const Parameters &parameters = {})
{
    // Only a Common::Error counts as a refusal. Any other exception leaves the function and fails
    // the test.
    try {
        check.run(package, parameters);
        return "accepted";
    } catch (const Common::Error &error) {
        // An example is "6 Package has unsupported architecture: x86_64". The number is part of
        // the comparison, so renumbering the error codes breaks these expectations.
        return std::to_string(error.code().value()) + " " + error.what();
    }
}

} // namespace

TEST(CheckPackageArch, AcceptsNoarchAndTheDevicesArchitectureOnly)
{
    TestSupport::ScratchRoot root;
    // The device's architecture is the part before the first dash, here aarch64. The comparison
    // respects case, which is why "NoArch" and "AARCH64" are refused below.
    root.write("etc/rpm/platform", "aarch64-tuvo-linux\n");
    Core::PKM::CheckPackageArch check;
    const struct {
        std::string architecture;
        std::string expected;
    } cases[] = {
        {"noarch", "accepted"},
        {"aarch64", "accepted"},
        {"x86_64", "6 Package has unsupported architecture: x86_64"},
        {"NoArch", "6 Package has unsupported architecture: NoArch"},
        {"AARCH64", "6 Package has unsupported architecture: AARCH64"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(check, FactsPackage::make({.architecture = c.architecture})), c.expected) << c.architecture;
}

TEST(CheckPackageOrgname, ReservesTheMakersNameForItsOwnKeyAndSystemApplications)
{
    const std::string refused = "27 Package has a disallowed organization name: ru.zyl";
    const struct {
        // Without a value the variable is unset and the built-in key id applies; a value that is
        // set replaces the built-in one.
        std::optional<std::string> variable;
        // A row names only the facts that decide it; the others keep the defaults of Facts.
        FactsPackage::Facts facts;
        // The organisation has to match exactly to be reserved: "ru.zyl" is refused, but
        // "ru.zyl.tools" and "RU.ZYL" are ordinary names. For the reserved name, either the
        // subgroup systemapp or the matching key id is enough.
        std::string expected;
    } cases[] = {
        {std::nullopt, {.orgname = "ru.zyl"}, refused},
        {std::nullopt, {.subgroup = "systemapp", .orgname = "ru.zyl"}, "accepted"},
        {std::nullopt, {.subgroup = "mdm", .orgname = "ru.example"}, "accepted"},
        {std::nullopt, {.orgname = std::nullopt}, "accepted"},
        {std::nullopt, {.orgname = "ru.zyl.tools"}, "accepted"},
        {std::nullopt, {.orgname = "RU.ZYL"}, "accepted"},
        {std::nullopt,
         {.keyId = Core::PKM::CheckPackageOrgname::systemAppsDeveloperKeyId(), .subgroup = "mdm", .orgname = "ru.zyl"},
         "accepted"},
        {"KEY1", {.keyId = "KEY1", .subgroup = "mdm", .orgname = "ru.zyl"}, "accepted"},
        {"KEY1", {.keyId = "KEY2", .orgname = "ru.zyl"}, refused},
        {"", {.keyId = "KEY1", .orgname = "ru.zyl"}, refused},
        {"", {.keyId = "", .orgname = "ru.zyl"}, "accepted"},
    };
    Core::PKM::CheckPackageOrgname check;
    for (const auto &c : cases) {
        // Lives for one round of the loop, so each row gets its own value of the variable.
        const ScopedEnv variable("PKM_SYSTEM_APPS_DEV_KEY_ID", c.variable);
        EXPECT_EQ(outcome(check, FactsPackage::make(c.facts)), c.expected)
            << c.variable.value_or("(unset)") << " " << c.facts.keyId << " " << c.facts.subgroup;
    }
}

TEST(CheckPackageOrgname, BuiltInSystemKeyIdIsA64DigitHexKeyId)
{
    // The function prefers the variable to its built-in value, so a variable set in the
    // environment of the test run would hide what is checked here.
    const ScopedEnv unset("PKM_SYSTEM_APPS_DEV_KEY_ID", std::nullopt);
    const std::string keyId = Core::PKM::CheckPackageOrgname::systemAppsDeveloperKeyId();
    EXPECT_EQ(keyId.size(), 64u);
    // Upper-case digits are not accepted either: the orgname check compares key ids as text.
    EXPECT_EQ(keyId.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(CheckPackageHasAllowedSubgroup, RefusesSubstituteComponentsOnly)
{
    Core::PKM::CheckPackageHasAllowedSubgroup check;
    // "SubstituteComponent" belongs to the accepted ones, because only the exact lower-case
    // spelling is refused.
    for (const std::string subgroup : {"regular", "systemapp", "mdm", "antivirus", "SubstituteComponent"})
        EXPECT_EQ(outcome(check, FactsPackage::make({.subgroup = subgroup})), "accepted") << subgroup;
    EXPECT_EQ(outcome(check, FactsPackage::make({.subgroup = "substitutecomponent"})),
              "34 The package has a developer signature with a disallowed subgroup: substitutecomponent");
}

TEST(CheckPackageHasAllowedSource, AsksForPseudoSourcesOnlyWhileThePolicyRefusesThem)
{
    // The two flags are the policy's answers. Most rows give them opposite values, so asking the
    // wrong question would show in the result. A source that is allowed needs no further call; one
    // that is not leads to addSource with the prompt choice of the operation. An ordinary key id
    // such as a1b2c3 causes no call in this check.
    const struct {
        std::string sourceKeyId;
        bool missingSource;
        bool webPwaSource;
        bool showPrompt;
        // The two spaces in "addSource .no.source.apps  prompt" surround an empty subject, as a
        // pseudo source has no certificate to name.
        std::vector<std::string> calls;
    } cases[] = {
        {".no.source.apps", true, false, true, {"missingSourceAllowed"}},
        {".no.source.apps", false, true, true, {"missingSourceAllowed", "addSource .no.source.apps  prompt"}},
        {".web.pwa.apps", false, true, false, {"webPwaSourceAllowed"}},
        {".web.pwa.apps", true, false, false, {"webPwaSourceAllowed", "addSource .web.pwa.apps  quiet"}},
        {"a1b2c3", false, false, true, {}},
    };
    for (const auto &c : cases) {
        // The recorder collects its calls, so every row needs a new one.
        RecordingTrustedSources trustedSources;
        trustedSources.missingSource = c.missingSource;
        trustedSources.webPwaSource = c.webPwaSource;
        Core::PKM::CheckPackageHasAllowedSource check(trustedSources);
        EXPECT_EQ(outcome(check, FactsPackage::make({.sourceKeyId = c.sourceKeyId}),
                          Parameters().withShowPrompt(c.showPrompt)),
                  "accepted");
        EXPECT_EQ(trustedSources.calls, c.calls) << c.sourceKeyId;
    }
}

TEST(CheckPackageHasAllowedSource, PassesTheServicesRefusalOnUnchanged)
{
    RecordingTrustedSources trustedSources;
    // With a refusal set, the recorder fails the request. Code and text must come out as they went
    // in, here code 16.
    trustedSources.refusal = Common::Error(Common::make_error_code(ErrorCode::SourceRejectedByAdministrator),
                                           "Couldn't add package source certificate to trusted list");
    Core::PKM::CheckPackageHasAllowedSource check(trustedSources);
    EXPECT_EQ(outcome(check, FactsPackage::make({.sourceKeyId = ".no.source.apps"})),
              "16 Couldn't add package source certificate to trusted list");
}

TEST(TrustPackageSource, AsksTheServiceToTrustTheSourceWithTheOperationsPromptChoice)
{
    RecordingTrustedSources trustedSources;
    Core::PKM::TrustPackageSource check(trustedSources);
    // This step sends pseudo sources to addSource as well, without first asking for the policy.
    // The second run leaves the parameters at their defaults, which are recorded as "prompt".
    EXPECT_EQ(outcome(check, FactsPackage::make({.sourceKeyId = "a1b2c3"}), Parameters().withShowPrompt(false)),
              "accepted");
    EXPECT_EQ(outcome(check, FactsPackage::make({.sourceKeyId = ".web.pwa.apps"})), "accepted");
    EXPECT_EQ(trustedSources.calls,
              (std::vector<std::string>{"addSource a1b2c3  quiet", "addSource .web.pwa.apps  prompt"}));

    // The text is the same as for a rejection by the administrator; only the code, 17 instead of
    // 16, tells the two apart.
    trustedSources.refusal = Common::Error(Common::make_error_code(ErrorCode::UserNotAuthorizedToManageTrustedSources),
                                           "Couldn't add package source certificate to trusted list");
    EXPECT_EQ(outcome(check, FactsPackage::make({})), "17 Couldn't add package source certificate to trusted list");
}

using RpmOnlyChecks = StepTest;

TEST_F(RpmOnlyChecks, SystemPackagesAreRefusedAndOtherKindsAreNotLookedAt)
{
    Core::PKM::CheckPackageNonSystem nonSystem;
    EXPECT_EQ(outcome(nonSystem, read(signer().developer("system"))), "14 System package installation is not allowed");
    EXPECT_EQ(outcome(nonSystem, read(signer().developer("systemapp"))), "accepted");
    // The subgroup is the refused one, but the package is no RPM package, so the check does not
    // apply to it.
    EXPECT_EQ(outcome(nonSystem, FactsPackage::make({.subgroup = "system"})), "accepted");

    // Not even the signature database is opened for a package that is no RPM package.
    fs::create_directories(PackageSignatures::Database::defaultPath());
    // With a directory at the database's path, opening it would fail, as the last test of this
    // suite shows for an RPM package. Acceptance therefore means that the check returned before
    // that point.
    Core::PKM::CheckPackageSignature signature;
    EXPECT_EQ(outcome(signature, FactsPackage::make({})), "accepted");
}

TEST_F(RpmOnlyChecks, SignatureDatabaseDecidesWhetherTheDeveloperMayReplaceTheRecordedOne)
{
    // The order matters from here on, as each expectation builds on what was recorded before. The
    // one check object must also notice changes made through other database handles.
    Core::PKM::CheckPackageSignature check;
    const auto recorded = read(signer().developer("regular", "alice"));
    EXPECT_EQ(outcome(check, recorded), "accepted");
    // The check accepts an unknown package but does not record it, so the test has to do this
    // itself.
    ASSERT_TRUE(Core::PKM::openSignatureDatabase().insertPackage(recorded->id(), recorded->signatures()));

    EXPECT_EQ(outcome(check, read(signer().developer("regular", "alice"))), "accepted");
    EXPECT_EQ(outcome(check, read(signer().developer("regular", "mallory"))), "19 Developer certificate mismatch");
    // The new key is accepted because the package also carries a signature of alice, the recorded
    // developer, as its previous one.
    const auto rotated = read(signer().developer("regular", "alice-2").previousDeveloper("alice"));
    EXPECT_EQ(outcome(check, rotated), "accepted");

    // Now alice-2 is the recorded developer with alice as its predecessor, so a package signed by
    // alice alone would be a step back.
    ASSERT_TRUE(Core::PKM::openSignatureDatabase().insertPackage(rotated->id(), rotated->signatures()));
    EXPECT_EQ(outcome(check, read(signer().developer("regular", "alice"))), "20 Developer key was superseded");

    // Blacklisting wins over the record: the same package was accepted before and is still the
    // recorded one.
    Core::PKM::openSignatureDatabase().blacklistKey(
        certificate(TestPki::shared().developer("regular", "alice-2")).keyId());
    EXPECT_EQ(outcome(check, rotated), "21 Developer key was blacklisted");
}

TEST_F(RpmOnlyChecks, PackageWithoutDeveloperSignatureIsRefused)
{
    Core::PKM::CheckPackageSignature check;
    // Having no signature gives a code of its own, 18, distinct from the mismatch code 19.
    EXPECT_EQ(outcome(check, readWithoutSignatures(signer())), "18 Package has no developer signature");
}

TEST_F(RpmOnlyChecks, UnusableSignatureDatabaseFailsTheCheckAsAnInternalError)
{
    // A directory cannot be opened as a database file, whatever rights the test runs with.
    fs::create_directories(PackageSignatures::Database::defaultPath());
    Core::PKM::CheckPackageSignature check;
    const std::string result = outcome(check, read(signer()));
    // The rest of the message is left open, as it depends on the path.
    EXPECT_TRUE(result.starts_with("2 Couldn't open ")) << result;
}
