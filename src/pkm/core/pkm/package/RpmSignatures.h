#pragma once

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/Cms.h>
#include <PackageSignatures/Database.h>
#include <PackageSignatures/SignedPartDigest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace Core::PKM {

/// The CMS signatures of a package file; with verify set, the developer certificate, the source
/// certificate (when the package has a source CMS) and every signature must hold under the
/// package-signature library's authority, else IllegalDeveloperCertificate,
/// IllegalSourceCertificate or SignatureVerificationFailed. FileNotFound when the signatures
/// cannot be read; shownPath names the file in that message. A digest of the signed part taken
/// while the file was streamed spares reading it again.
std::vector<PackageSignatures::Cms>
readPackageSignatures(const std::filesystem::path &path, bool verify, const std::filesystem::path &shownPath,
                      const std::optional<PackageSignatures::SignedPartDigest::Value> &streamedDigest = std::nullopt);
std::vector<PackageSignatures::Cms> readPackageSignatures(const std::filesystem::path &path, bool verify);

/// The certificate of the developer's CMS; MissingDeveloperSignature when there is none.
PackageSignatures::Certificate
developerCertificateFromSignatures(const std::vector<PackageSignatures::Cms> &signatures);

/// The certificate database at the library's default path, its directory created first.
PackageSignatures::Database openSignatureDatabase();

} // namespace Core::PKM
