/*
 * These tests check how validation findings stop a package, using signed RPMs built during the
 * test. Two of them call RpmPackage::extract and let its own rules refuse the package. The other
 * two inject RefusingValidator through a factory list and call the extraction or validation steps
 * by hand, so the moment of refusal is under the test's control. A Script object owned by the test
 * carries the instructions into that validator and the record of its calls back out.
 */
#include "package/RpmPackageValidation.h"

#include "foundation/RpmExtractFileIterator.h"
#include "foundation/tests/ExpectError.h"
#include "package/PackageMappings.h"
#include "package/RpmPackage.h"
#include "package/tests/PackageFixtures.h"
#include "support/SignedRpm.h"
#include "validator/tests/CapturedStderr.h"
#include "validator/tests/ValidationRoot.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Common::Rpm::EntryType;
using Common::Rpm::ExtractFileIterator;
using Core::PKM::RpmPackage;
using Core::PKM::RpmPackageValidation;
using TestSupport::builtPackage;
using TestSupport::expectError;
using TestSupport::SignedRpm;
using TestSupport::TestPki;

namespace {

// Message builder given to log<> as a template argument, so it needs this exact signature. The
// number is ignored, while args must hold at least one element because at(0) throws on an empty
// vector.
Validator::Message critical(unsigned, const std::vector<std::string> &args)
{
    return {Validator::LogLevel::CRITICAL, "refused " + args.at(0)};
}

// A content validator that sees every entry, keeps what it was given and refuses one package path
// (and, when asked, the package as a whole).
class RefusingValidator : public Validator::IValidator {
public:
    // Lives in the test rather than in the validator, because the validator is created inside the
    // factory and the test gets no handle to it.
    struct Script {
        std::string refusedPath;
        bool refuseAtFinish = false;
        std::vector<std::pair<std::string, std::string>> seen;
    };

    RefusingValidator(std::shared_ptr<Validator::RpmMeta> meta, std::shared_ptr<Validator::Config> config,
                      std::shared_ptr<Validator::Logger> logger, Script &script)
        : IValidator(std::move(meta), std::move(config), std::move(logger))
        , m_script(script)
    {
    }

    bool accepts(const std::string &, const std::string &) override { return true; }
    void validate(const std::string &packagePath, const std::string &localFile) override
    {
        // Recorded before the refusal is logged, so the refused path is also the last element of
        // seen.
        m_script.seen.emplace_back(packagePath, localFile);
        if (packagePath == m_script.refusedPath)
            m_logger->log<critical>(0, {packagePath});
    }
    void finish() override
    {
        if (m_script.refuseAtFinish)
            m_logger->log<critical>(0, {"package"});
    }

private:
    // Held by reference, so the Script must outlive the validator. The tests declare it before the
    // validation object, which is therefore destroyed first.
    Script &m_script;
};

class RpmPackageValidationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test authority goes into the root before a package is built. The developer mode file
        // turns validationEnabled off, yet the header rule test still expects a refusal under it.
        TestPki::shared().installAuthority(root.path());
        root.setDeveloperMode("[developermode]\nvalidationEnabled=false\n");
    }

    std::shared_ptr<RpmPackage> build(const SignedRpm &signer) const
    {
        return RpmPackage::Builder(root / "opt/pkm/tmp").setPath(signer.sign()).build();
    }

    RpmPackageValidation refusing(const RpmPackage &package, RefusingValidator::Script &script) const
    {
        // The list holds this one factory, so the scripted validator is the only content validator
        // supplied. The lambda captures script by reference and hands on the meta, config and
        // logger it receives.
        const RpmPackageValidation::Factories factories{
            [&script](const auto &meta, const auto &config, const auto &logger) {
                return std::make_shared<RefusingValidator>(meta, config, logger, script);
            }};
        // Gets the same temp directory that the tests pass to the extract calls, so the local
        // paths seen by the validator can be compared with those the test computes.
        return RpmPackageValidation(package.path(), package.developerCertificate(), temp, package.mappings(),
                                    factories);
    }

    // Must stay the first member: temp and target are initialised from it, and members are
    // initialised in order of declaration.
    TestSupport::ValidationRoot root;
    fs::path temp = root / "opt/pkm/tmp/ru.example.viewer.000000";
    fs::path target = root / "opt/app/ru.example.viewer/1.0-3";
};

} // namespace

TEST_F(RpmPackageValidationTest, HeaderRuleFailureRefusesThePackageBeforeAnythingIsWritten)
{
    // Appending a %post section whose body is just "true" gives a script that does nothing, so its
    // mere presence has to trigger the finding.
    const std::string spec = TestSupport::smallSpec("ru.example.scripted") + "%post\ntrue\n";
    const auto package = build(SignedRpm(builtPackage(spec)));

    const std::string findings = TestSupport::capturedStderr([&] {
        expectError([&] { package->extract(temp, target); }, ErrorCode::BadPackageContent,
                    "package meta validation failed");
    });

    // The error only says that meta validation failed. The rule and its reason go to stderr, which
    // is why the call runs inside capturedStderr.
    EXPECT_NE(findings.find("(CRITICAL)\t[scripts] Script sections are not allowed in RPM"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(RpmPackageValidationTest, DeveloperSubgroupWithoutProfileStopsExtraction)
{
    // The "system" subgroup shows up in the expected message as the number 9. The outcome is
    // Internal rather than BadPackageContent, which keeps a failure to run the validation apart
    // from a verdict on the package.
    const auto package = build(SignedRpm(builtPackage(TestSupport::smallSpec("ru.example.small"))).developer("system"));

    const std::string log = expectError([&] { package->extract(temp, target); }, ErrorCode::Internal,
                                        "Validation stopped by an unexpected error: Unknown developer subgroup: 9");

    // Compares the complete log, so an extra line would fail the test as well.
    EXPECT_EQ(log, "[E] Validation stopped by an unexpected error: Unknown developer subgroup: 9\n");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(RpmPackageValidationTest, EachWrittenEntryIsJudgedAndTheFirstRefusalStopsBeforeItsSignatures)
{
    const auto package = build(SignedRpm(builtPackage(TestSupport::kViewerSpec)));
    const std::string refused = "/usr/share/ru.example.viewer/data/readme.txt";
    RefusingValidator::Script script;
    script.refusedPath = refused;
    auto validation = refusing(*package, script);

    // Filled before each extract call, so the entry whose extraction throws is included, just as
    // it is in script.seen.
    std::vector<std::pair<std::string, std::string>> written;
    TestSupport::capturedStderr([&] {
        expectError(
            [&] {
                ExtractFileIterator(package->path()).forEach([&](const ExtractFileIterator::Entry &entry) {
                    const fs::path local = temp / Core::PKM::mapPackagePath(entry.path, package->mappings());
                    if (entry.type == EntryType::Directory) {
                        written.emplace_back(entry.path, local);
                        package->extractDirectory(temp, entry, validation);
                    } else if (entry.type == EntryType::File) {
                        written.emplace_back(entry.path, local);
                        package->extractFile(temp, entry, validation);
                    } else {
                        // Entries that are neither directories nor files are not handed to the
                        // validation and are left out of written too, which keeps the two lists
                        // comparable.
                        entry.skipContent();
                    }
                    return false;
                });
            },
            ErrorCode::BadPackageContent, "package content validation failed");
    });

    // Compares order, package paths and mapped local paths at once. An entry judged twice, left
    // out or judged under another path would break the equality.
    EXPECT_EQ(script.seen, written);
    // Has to be an ASSERT, because back() on an empty vector below would be undefined behaviour.
    ASSERT_FALSE(script.seen.empty());
    EXPECT_EQ(script.seen.back().first, refused);
    const fs::path file = script.seen.back().second;
    EXPECT_TRUE(fs::exists(file));
    // The file exists but has no security.appid attribute, which places the refusal after the
    // content was written and before the attribute was set.
    EXPECT_EQ(TestSupport::extendedAttribute(file, "security.appid"), std::nullopt);
}

TEST_F(RpmPackageValidationTest, EndOfPackageRuleFailureRefusesThePackage)
{
    const auto package = build(SignedRpm(builtPackage(TestSupport::smallSpec("ru.example.small"))));
    RefusingValidator::Script script;
    script.refuseAtFinish = true;
    auto validation = refusing(*package, script);

    TestSupport::capturedStderr([&] {
        // Stands outside expectError, so it must succeed on its own. No entry is extracted in this
        // test, which leaves finish() as the only source of the refusal.
        validation.validateMeta();
        expectError([&] { validation.finish(); }, ErrorCode::BadPackageContent, "package content validation failed");
    });
}
