#pragma once

#include <PackageSignatures/Certificate.h>
#include <PackageSignatures/Cms.h>
#include <PackageSignatures/Database.h>

#include <filesystem>
#include <vector>

namespace Core::PKM {

/// The CMS signatures of a package file; with verify set, the developer certificate, the source
/// certificate (when the package has a source CMS) and every signature must hold under the
/// package-signature library's authority, else IllegalDeveloperCertificate,
/// IllegalSourceCertificate or SignatureVerificationFailed. FileNotFound when the signatures
/// cannot be read; shownPath names the file in that message.
std::vector<PackageSignatures::Cms> readPackageSignatures(const std::filesystem::path &path, bool verify,
                                                          const std::filesystem::path &shownPath);
std::vector<PackageSignatures::Cms> readPackageSignatures(const std::filesystem::path &path, bool verify);

/// The certificate of the developer's CMS; MissingDeveloperSignature when there is none.
PackageSignatures::Certificate
developerCertificateFromSignatures(const std::vector<PackageSignatures::Cms> &signatures);

/// The certificate database at the library's default path, its directory created first.
PackageSignatures::Database openSignatureDatabase();

} // namespace Core::PKM
