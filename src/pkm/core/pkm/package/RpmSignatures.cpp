/*
 * Reads the CMS signatures of a package file, checks them on request, and opens the certificate
 * database. Checking goes from the developer certificate to the source certificate and last to the
 * signatures themselves, so the first failure decides the error code.
 */
#include "package/RpmSignatures.h"

#include "foundation/Error.h"
#include "foundation/Fs.h"

#include <PackageSignatures/FileWithCmses.h>
#include <PackageSignatures/Paths.h>

namespace fs = std::filesystem;

namespace Core::PKM {
namespace {

void verifySignatures(const PackageSignatures::FileWithCmses &file,
                      const std::optional<PackageSignatures::SignedPartDigest::Value> &streamedDigest)
{
    const std::string caPath = PackageSignatures::defaultCaPath();
    // Without a developer certificate the lookup itself throws MissingDeveloperSignature, so the
    // illegal-certificate error means that one exists but did not verify.
    if (!developerCertificateFromSignatures(file.cmses()).verify(caPath))
        throwError(Common::ErrorCode::IllegalDeveloperCertificate,
             "Package is signed with a non-legal developer certificate");
    // A source CMS without certificate gives the package no source facts; it is refused here, as
    // nothing would vouch for it.
    const auto source = PackageSignatures::clientCmsFromVector(file.cmses());
    // A package without a source CMS passes this step; the source signature is optional, unlike
    // the developer's.
    if (source && (!source->certificate() || !source->certificate()->verify(caPath)))
        throwError(Common::ErrorCode::IllegalSourceCertificate, "Package is signed with a non-legal source certificate");
    // A digest taken while streaming must belong to this very file, as it stands in for the signed
    // part in the check.
    if (!(streamedDigest ? file.verifyCmses(caPath, *streamedDigest) : file.verifyCmses(caPath)))
        throwError(Common::ErrorCode::SignatureVerificationFailed, "Package signature verification failed");
}

} // namespace

std::vector<PackageSignatures::Cms>
readPackageSignatures(const fs::path &path, bool verify, const fs::path &shownPath,
                      const std::optional<PackageSignatures::SignedPartDigest::Value> &streamedDigest)
{
    const auto file = PackageSignatures::FileWithCmses::fromPath(path.string());
    if (!file)
        throwError(Common::ErrorCode::FileNotFound, "Couldn't open RPM package for reading cmses: " + shownPath.string());
    // With verify unset the signatures are returned unchecked, even when the developer's is
    // missing.
    if (verify)
        verifySignatures(*file, streamedDigest);
    return file->cmses();
}

std::vector<PackageSignatures::Cms> readPackageSignatures(const fs::path &path, bool verify)
{
    // Here the path is also the name shown in errors, and no streamed digest is handed on.
    return readPackageSignatures(path, verify, path);
}

PackageSignatures::Certificate developerCertificateFromSignatures(const std::vector<PackageSignatures::Cms> &signatures)
{
    const auto cms = PackageSignatures::developerCmsFromVector(signatures);
    if (!cms || !cms->certificate())
        throwError(Common::ErrorCode::MissingDeveloperSignature, "Package doesn't have developer certificate");
    return *cms->certificate();
}

PackageSignatures::Database openSignatureDatabase()
{
    const fs::path path = PackageSignatures::Database::defaultPath();
    // The parent directory has to exist before the database is opened in it.
    Common::Fs::createDirectories(path.parent_path());
    return PackageSignatures::Database(path.string());
}

} // namespace Core::PKM
