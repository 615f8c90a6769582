/*
 * Exercises steps that run on an extracted package, together with their reverts: trusting a
 * certificate shipped in the package, recording the signatures and loading the developer's
 * certificate into a keyring, and binding the package to its source. The service and, in most
 * tests, the keyring are recorders, while the signature database is a file that the tests open
 * again to see what a step left there. The developer certificate step writes the database before
 * the keyring, so a failed run leaves an entry that the revert has to clear.
 */
#include "controller/BindPackageToSource.h"
#include "controller/ImaKeyring.h"
#include "controller/StoreAndLoadDeveloperCert.h"
#include "controller/TrustInternalPackageSource.h"
#include "package/RpmSignatures.h"

#include "foundation/tests/ExpectError.h"
#include "controller/tests/StepFixtures.h"

#include <filesystem>
#include <fstream>
#include <keyutils.h>

namespace fs = std::filesystem;
using Common::ErrorCode;
using Core::PKM::ExtractedPackage;
using Core::PKM::Parameters;
using TestSupport::capturedOutput;
using TestSupport::expectError;
using TestSupport::FactsPackage;
using TestSupport::RecordingImaKeyring;
using TestSupport::RecordingTrustedSources;
using TestSupport::StepTest;
using TestSupport::TempDir;
using TestSupport::TestPki;

namespace {

bool recorded(const std::string &id)
{
    // Opens the database anew for each question and so sees the file now at the path,
    // independently of a handle the step may still hold.
    return Core::PKM::openSignatureDatabase().packageExists(id);
}

// Combines a scratch root, where the authority can be installed, with a separate directory that
// plays the extracted package.
class TrustInternalPackageSourceStep : public testing::Test {
protected:
    // Runs the step on an extraction that holds the file as the package's internal certificate.
    std::string runWith(const std::optional<std::string> &certificate, const Parameters &parameters = {})
    {
        // The file is found by the package's id. Without a certificate nothing is written, which
        // stands for a package that ships none. Within one test the directory is reused, so a
        // later certificate takes the place of the earlier one.
        if (certificate)
            extraction.write("trusted-sources/" + package->id() + ".pem", *certificate);
        const ExtractedPackage extracted(extraction.path(), package->id(), "1.0", std::nullopt, std::nullopt);
        return capturedOutput([&] { step.run(package, extracted, parameters); });
    }

    static std::string pem(const TestPki::Credentials &credentials)
    {
        std::ifstream in(credentials.certificate);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TestSupport::ScratchRoot root;
    TempDir extraction;
    RecordingTrustedSources trustedSources;
    // Uses the recorder declared above it, which therefore has to be initialised first.
    Core::PKM::TrustInternalPackageSource step{trustedSources};
    std::shared_ptr<Core::PKM::Package> package = FactsPackage::make({});
};

} // namespace

TEST_F(TrustInternalPackageSourceStep, TrustsASourceCertificateOfTheAuthority)
{
    // Makes the shared test authority known below the root; without it the source certificate
    // could not be authorised.
    TestPki::shared().installAuthority(root.path());
    // Read separately to learn the key id and subject that the step must pass on.
    const auto source = PackageSignatures::Certificate::readCertificateFromFile(
        TestPki::shared().source("internal-source").certificate.string());

    EXPECT_EQ(runWith(pem(TestPki::shared().source("internal-source")), Parameters().withShowPrompt(false)), "");
    EXPECT_EQ(trustedSources.calls,
              (std::vector<std::string>{"addSource " + source.keyId() + " " + source.subject() + " quiet"}));
}

TEST_F(TrustInternalPackageSourceStep, PackageWithoutCertificateAsksNothing)
{
    // A missing certificate is the normal case, so it causes neither a log line nor a call.
    EXPECT_EQ(runWith(std::nullopt), "");
    EXPECT_TRUE(trustedSources.calls.empty());
}

TEST_F(TrustInternalPackageSourceStep, CertificateThatCannotBeTrustedOnlyWarns)
{
    TestPki::shared().installAuthority(root.path());
    // This second authority is not installed below the root. Its source certificate has the right
    // group and fails only because of its issuer.
    static TestPki otherAuthority;
    const struct {
        // Each certificate fails in a different way: a developer certificate of the installed
        // authority has the wrong group, the second has the right group but an unknown issuer, and
        // the third is framed as PEM but cannot be parsed.
        std::string certificate;
        std::string log;
    } cases[] = {
        {pem(TestPki::shared().developer("regular")),
         "[W] The internal source certificate has an illegal group: developer\n"},
        {pem(otherAuthority.source()), "[W] Internal package source certificate is not authorized\n"},
        {"-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n",
         "[W] Couldn't parse internal package source certificate\n"},
    };
    for (const auto &c : cases) {
        const std::string log = runWith(c.certificate);
        // Comparing the end alone tolerates lines that are logged earlier, for example while
        // parsing.
        EXPECT_TRUE(log.ends_with(c.log)) << log;
    }
    // Checked after all cases, as the recorder is shared by them: none may have reached the
    // service.
    EXPECT_TRUE(trustedSources.calls.empty());
}

TEST_F(TrustInternalPackageSourceStep, RefusedSourceOnlyWarns)
{
    TestPki::shared().installAuthority(root.path());
    const auto source = PackageSignatures::Certificate::readCertificateFromFile(
        TestPki::shared().source("internal-source").certificate.string());
    // The certificate itself is fine here and the service is asked, but it refuses.
    trustedSources.refusal = Common::Error(Common::make_error_code(ErrorCode::SourceRejectedByAdministrator),
                                           "Couldn't add package source certificate to trusted list");

    // The first line is the service's own refusal, the second adds which certificate it concerned.
    // No exception leaves the step, so the refusal does not stop the installation.
    EXPECT_EQ(runWith(pem(TestPki::shared().source("internal-source"))),
              "[W] Couldn't add package source certificate to trusted list\n"
              "[W] Couldn't add the internal package source certificate to the trusted list during package "
              "installation (keyid='" +
                  source.keyId() + "', subject='" + source.subject() + "')\n");
}

namespace {

// Keeps one step object for the whole test, so that state it holds between runs, such as an open
// database, is tested as well.
class StoreAndLoadDeveloperCertStep : public StepTest {
protected:
    // The step recognises IMA support by this directory below the root. Tests that do not call
    // this get a device without IMA.
    void supportIma() const { fs::create_directories(root / "sys/kernel/security/ima"); }

    // Lets exceptions through, for the tests that expect the step to fail; run is the variant for
    // those that compare the log.
    void runStep(const std::shared_ptr<Core::PKM::Package> &package)
    {
        const ExtractedPackage extracted(root / "opt/pkm/tmp/extracted", package->id(), package->version(),
                                         std::nullopt, std::nullopt);
        step.run(package, extracted, Parameters());
    }

    std::string run(const std::shared_ptr<Core::PKM::Package> &package)
    {
        return capturedOutput([&] { runStep(package); });
    }

    std::string revert(const std::string &id)
    {
        return capturedOutput([&] { step.revert(id); });
    }

    // The recording keyring holds certificates in this form, so the result can be compared with
    // its contents directly.
    PackageSignatures::Bytes der(const std::string &developer) const
    {
        return certificate(TestPki::shared().developer("regular", developer)).toDer();
    }

    RecordingImaKeyring keyring;
    Core::PKM::StoreAndLoadDeveloperCert step{keyring};
};

} // namespace

TEST_F(StoreAndLoadDeveloperCertStep, WithoutImaOnlyTheSignatureDatabaseChanges)
{
    const auto package = read(signer().developer("regular", "alice"));

    // A device without IMA is no error: the step notes it and still records the package.
    EXPECT_EQ(run(package), "[I] Device does not support IMA (skipping certificate loading)\n");
    EXPECT_TRUE(recorded(package->id()));
    EXPECT_EQ(revert(package->id()), "");
    EXPECT_FALSE(recorded(package->id()));
    // Covers both directions, as the revert must not try to remove what was never loaded.
    EXPECT_EQ(keyring.calls, 0);
}

TEST_F(StoreAndLoadDeveloperCertStep, CertificateLeavesTheKeyringWithItsLastPackage)
{
    supportIma();
    const auto notes = read(signer().developer("regular", "alice"));
    // A second package by the same developer, so both need the same certificate.
    const auto tasks = read(signer(TestSupport::applicationSpec("ru.example.tasks")).developer("regular", "alice"));

    EXPECT_EQ(run(notes), "");
    EXPECT_EQ(run(tasks), "");
    // Two packages are recorded, but the keyring holds a single certificate for them.
    EXPECT_EQ(keyring.keys, (std::set<PackageSignatures::Bytes>{der("alice")}));

    // The database still has tasks with the certificate of alice, so it has to stay loaded.
    // Removing it here would take it away from a package that is still installed.
    EXPECT_EQ(revert(notes->id()), "");
    EXPECT_EQ(keyring.keys, (std::set<PackageSignatures::Bytes>{der("alice")}));
    EXPECT_FALSE(recorded(notes->id()));

    // No recorded package uses the certificate any more, so now it leaves the keyring too.
    EXPECT_EQ(revert(tasks->id()), "");
    EXPECT_TRUE(keyring.keys.empty());
    EXPECT_FALSE(recorded(tasks->id()));
}

TEST_F(StoreAndLoadDeveloperCertStep, RefusingKeyringFailsTheStepAndLeavesTheEntryToRevert)
{
    supportIma();
    const auto package = read(signer());
    // Makes the recorder report a failed insertion from here on.
    keyring.result = Common::Ima::InsertFailed;

    const std::string log = expectError([&] { runStep(package); }, ErrorCode::Internal,
                                        "Couldn't insert package developer certificate into IMA keyring");
    EXPECT_EQ(log, "[E] Could not insert certificate into the .ima keyring\n");
    // The entry was written before the keyring refused. The step does not undo it itself but
    // leaves this to revert.
    EXPECT_TRUE(recorded(package->id()));

    // A revert has nobody to report a failure to, so it logs the keyring's error and its own and
    // still deletes the entry.
    keyring.result = Common::Ima::RemoveFailed;
    EXPECT_EQ(revert(package->id()), "[E] Could not remove certificate from the .ima keyring\n"
                                     "[E] Couldn't remove package developer certificate from IMA keyring\n");
    EXPECT_FALSE(recorded(package->id()));
}

TEST_F(StoreAndLoadDeveloperCertStep, KernelWithoutImaKeyringFailsTheStep)
{
    // Looks for the kernel's real keyring; a negative result means there is none. Where one exists
    // the step might reach it, and the expected error would not be certain.
    if (find_key_by_type_and_desc("keyring", ".ima", 0) >= 0)
        GTEST_SKIP() << "this kernel has an .ima keyring; the test needs one without";
    supportIma();
    // The real implementation in place of the recorder, with a step of its own.
    Core::PKM::ImaKeyring kernelKeyring;
    Core::PKM::StoreAndLoadDeveloperCert kernelStep(kernelKeyring);
    const auto package = read(signer());
    const ExtractedPackage extracted(root / "extracted", package->id(), package->version(), std::nullopt, std::nullopt);

    const std::string log = expectError([&] { kernelStep.run(package, extracted, Parameters()); }, ErrorCode::Internal,
                                        "Couldn't insert package developer certificate into IMA keyring");
    EXPECT_EQ(log, "[E] The .ima keyring was not found\n");
    // The log is not compared here; what counts is that the entry is gone although the certificate
    // was never loaded.
    capturedOutput([&] { kernelStep.revert(package->id()); });
    EXPECT_FALSE(recorded(package->id()));
}

TEST_F(StoreAndLoadDeveloperCertStep, RevertOfAPackageNeverStoredChangesNothing)
{
    supportIma();
    const auto package = read(signer().developer("regular", "alice"));
    // Stores one package first, so that the revert of an unknown id has an entry and a certificate
    // it must leave alone.
    run(package);

    EXPECT_EQ(revert("ru.example.unknown"),
              "[W] Couldn't find the package certificate in the pkgseal-external database: ru.example.unknown\n");
    EXPECT_TRUE(recorded(package->id()));
    EXPECT_EQ(keyring.keys.size(), 1u);
}

// The steps keep the database open between operations; a file that went away or was replaced
// in the meantime must not keep receiving what nobody reads any more.
TEST_F(StoreAndLoadDeveloperCertStep, StepsUseTheSignatureDatabaseFileThatIsAtItsPathNow)
{
    const fs::path database = PackageSignatures::Database::defaultPath();
    const auto notes = read(signer().developer("regular", "alice"));
    const auto tasks = read(signer(TestSupport::applicationSpec("ru.example.tasks")).developer("regular", "alice"));
    run(notes);

    // Deletes the file with its directory while the step may still have it open. Writing through
    // an old handle could succeed without the entry ever appearing at the path.
    fs::remove_all(database.parent_path());
    run(tasks);
    EXPECT_TRUE(recorded(tasks->id()));
    // This entry was in the deleted file, so its absence shows that tasks went into a new one.
    EXPECT_FALSE(recorded(notes->id()));

    fs::remove_all(database.parent_path());
    // A directory now blocks the path. The step must fail instead of going on with a file it
    // opened earlier.
    fs::create_directories(database);
    EXPECT_THROW(runStep(notes), Common::Error);
    // Removes the empty directory, after which the same step object has to recover and create the
    // database again.
    fs::remove(database);
    run(notes);
    EXPECT_TRUE(recorded(notes->id()));
    EXPECT_EQ(revert(notes->id()), "");
    EXPECT_FALSE(recorded(notes->id()));
}

TEST_F(StoreAndLoadDeveloperCertStep, PackagesWithoutSignaturesOrRpmAreHandledWithoutTheKeyring)
{
    supportIma();
    const auto withoutSignatures = readWithoutSignatures(signer());
    // Without signatures there is nothing to insert, so the step already fails at the database and
    // does not get as far as the keyring.
    expectError([&] { runStep(withoutSignatures); }, ErrorCode::Internal,
                "Couldn't insert package certificate into pkgseal-external database");

    // A package that is no RPM package does not even open the database.
    fs::remove(PackageSignatures::Database::defaultPath());
    // The path must be free of a file first, as a directory cannot be created over one. Opening
    // the database would now fail, so the empty log below shows that it was not tried.
    fs::create_directories(PackageSignatures::Database::defaultPath());
    EXPECT_EQ(run(FactsPackage::make({})), "");
    EXPECT_EQ(keyring.calls, 0);
}

TEST(BindPackageToSource, BindsThePackageToItsSourceAndUnbindsIt)
{
    RecordingTrustedSources trustedSources;
    Core::PKM::BindPackageToSource step(trustedSources);
    // The path does not exist, which shows that binding needs nothing from the extracted files.
    const ExtractedPackage extracted("/nonexistent", "ru.example.notes", "1.0", std::nullopt, std::nullopt);

    step.run(FactsPackage::make({.sourceKeyId = "a1b2c3"}), extracted, Parameters());
    // A pseudo source is bound like a real key id; the step makes no distinction.
    step.run(FactsPackage::make({.sourceKeyId = ".no.source.apps"}), extracted, Parameters());
    EXPECT_EQ(capturedOutput([&] { step.revert("ru.example.notes"); }), "");
    EXPECT_EQ(trustedSources.calls,
              (std::vector<std::string>{"bind ru.example.notes a1b2c3", "bind ru.example.notes .no.source.apps",
                                        "unbind ru.example.notes"}));
}

TEST(BindPackageToSource, RefusalFailsTheRunAndIsOnlyLoggedByTheRevert)
{
    RecordingTrustedSources trustedSources;
    trustedSources.refusal =
        Common::Error(Common::make_error_code(ErrorCode::Internal), "Couldn't bind package to trusted source");
    Core::PKM::BindPackageToSource step(trustedSources);
    const ExtractedPackage extracted("/nonexistent", "ru.example.notes", "1.0", std::nullopt, std::nullopt);

    // A refused binding ends the run with the service's code and text unchanged.
    expectError([&] { step.run(FactsPackage::make({}), extracted, Parameters()); }, ErrorCode::Internal,
                "Couldn't bind package to trusted source");
    trustedSources.refusal =
        Common::Error(Common::make_error_code(ErrorCode::Internal), "Couldn't unbind package from trusted source");
    // The revert returns normally and leaves two lines in the log, so a failed unbinding does not
    // stop whatever is reverted next.
    EXPECT_EQ(capturedOutput([&] { step.revert("ru.example.notes"); }),
              "[E] Couldn't unbind package from trusted source\n[E] Couldn't unbind package from trusted source\n");
}
