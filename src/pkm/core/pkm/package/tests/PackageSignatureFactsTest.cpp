/*
 * Signs a small built package with test credentials, reads the signatures back from the file and
 * checks what PackageDeveloper and PackageSource derive from them. Expected key ids and subjects
 * of real signatures are read from the certificates of the shared test PKI, so none is written out
 * here. The two types differ when their signature is absent: PackageDeveloper throws, while
 * PackageSource falls back to a fixed pseudo source.
 */
#include "package/PackageDeveloper.h"
#include "package/PackageSource.h"

#include "foundation/tests/ExpectError.h"
#include "package/tests/PackageFixtures.h"
#include "support/SignedRpm.h"

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/FileWithCmses.h>
#include <gtest/gtest.h>

using Common::ErrorCode;
using Core::PKM::PackageDeveloper;
using Core::PKM::PackageSource;
using PackageSignatures::Certificate;
using PackageSignatures::Cms;
using PackageSignatures::CmsRole;
using TestSupport::SignedRpm;
using TestSupport::TestPki;

namespace {

// A file that cannot be read marks the test as failed but does not stop it; the caller then goes
// on with an empty list.
std::vector<Cms> signaturesOf(const SignedRpm &signer)
{
    const auto file = PackageSignatures::FileWithCmses::fromPath(signer.sign().string());
    EXPECT_TRUE(file);
    return file ? file->cmses() : std::vector<Cms>{};
}

std::vector<Cms> only(std::vector<Cms> signatures, CmsRole role)
{
    std::erase_if(signatures, [role](const Cms &cms) { return cms.role() != role; });
    return signatures;
}

Certificate certificate(const TestPki::Credentials &credentials)
{
    return Certificate::readCertificateFromFile(credentials.certificate.string());
}

SignedRpm signer()
{
    return SignedRpm(TestSupport::builtPackage(TestSupport::smallSpec("ru.example.small")));
}

void expectNoSource(const PackageSource &source)
{
    EXPECT_EQ(source.keyId(), ".no.source.apps");
    EXPECT_EQ(source.subject(), "");
    EXPECT_TRUE(source.boundPackages().empty());
}

void expectNoDeveloper(const std::vector<Cms> &signatures)
{
    // The constructor itself must throw, so the object is built inside the callback.
    TestSupport::expectError([&] { PackageDeveloper developer(signatures); }, ErrorCode::MissingDeveloperSignature,
                             "Package doesn't have developer signature");
}

} // namespace

TEST(PackageSignatureFacts, DeveloperAndSourceComeFromTheirCertificates)
{
    auto &pki = TestPki::shared();
    const auto signatures = signaturesOf(signer().developer("mdm").source());

    const PackageDeveloper developer(signatures);
    EXPECT_EQ(developer.keyId(), certificate(pki.developer("mdm")).keyId());
    EXPECT_EQ(developer.subgroup(), "mdm");
    EXPECT_TRUE(developer.prevKeyIds().empty());

    const PackageSource source(signatures);
    const auto sourceCertificate = certificate(pki.source());
    EXPECT_EQ(source.keyId(), sourceCertificate.keyId());
    EXPECT_EQ(source.subject(), sourceCertificate.subject());
    EXPECT_TRUE(source.boundPackages().empty());
}

TEST(PackageSignatureFacts, EarlierDeveloperKeysFollowTheRotationChain)
{
    auto &pki = TestPki::shared();
    const auto signatures = signaturesOf(signer().previousDeveloper("oldest").previousDeveloper("older"));

    const PackageDeveloper developer(signatures);
    // Earlier keys come oldest first, in the order they were added to the signer, and the current
    // key is not among them.
    EXPECT_EQ(developer.prevKeyIds(),
              (std::vector<std::string>{certificate(pki.developer("regular", "oldest")).keyId(),
                                        certificate(pki.developer("regular", "older")).keyId()}));
    EXPECT_EQ(developer.keyId(), certificate(pki.developer("regular")).keyId());
}

TEST(PackageSignatureFacts, WithoutSourceSignatureThePackageHasThePseudoSource)
{
    const auto signatures = signaturesOf(signer());
    expectNoSource(PackageSource(signatures));
    EXPECT_EQ(PackageDeveloper(signatures).subgroup(), "regular");

    // An empty signature list gives the same pseudo source as a package signed by a developer
    // alone.
    expectNoSource(PackageSource({}));
    expectNoDeveloper({});
}

TEST(PackageSignatureFacts, SourceSignatureAloneGivesNoDeveloper)
{
    const auto signatures = only(signaturesOf(signer().source()), CmsRole::Source);
    // Makes sure that the filter left one signature; with an empty list the missing developer
    // would prove nothing about a source signature standing alone.
    ASSERT_EQ(signatures.size(), 1u);

    expectNoDeveloper(signatures);
    EXPECT_EQ(PackageSource(signatures).keyId(), certificate(TestPki::shared().source()).keyId());
}
