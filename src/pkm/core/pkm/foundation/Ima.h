#pragma once

#include <PackageSignatures/Certificate.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

/// Developer certificates in the kernel's ".ima" keyring, where the kernel looks for the keys that
/// check the IMA signatures of installed files. Keyring failures are result codes, never
/// exceptions: the caller decides whether a missing keyring fails its operation.
namespace Common::Ima {

using Result = unsigned int;
enum : Result {
    NoError = 0,
    KeyringNotFound = 1,
    InsertFailed = 2,
    ParseFailed = 3,
    NotFound = 4,
    RemoveFailed = 5,
};

/// The keyring the package manager loads developer certificates into.
inline constexpr const char *imaKeyring = ".ima";

std::string errorMessage(Result result);

/// "<subject>: <key id>"; the same certificate always gives the same description, which is how
/// removal finds the key that insertion made.
std::string keyDescription(const PackageSignatures::Certificate &certificate);

/// The path and DER forms let the package-signature library's exception through when the
/// certificate cannot be read or decoded. The keyring is found by its description; only tests
/// name another one, since user space cannot create ".ima".
Result insertCertificate(const std::filesystem::path &path);
Result insertCertificate(const std::uint8_t *der, std::size_t length);
Result insertCertificate(const PackageSignatures::Certificate &certificate, const std::string &keyring = imaKeyring);

/// Unlinks the certificate's key from the keyring; the key itself goes when nothing else links it.
Result removeCertificate(const std::filesystem::path &path);
Result removeCertificate(const std::uint8_t *der, std::size_t length);
Result removeCertificate(const PackageSignatures::Certificate &certificate, const std::string &keyring = imaKeyring);

} // namespace Common::Ima
