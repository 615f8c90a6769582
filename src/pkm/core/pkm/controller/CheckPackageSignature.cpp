/*
 * Passes an RPM package's id, signatures and system-certificate flag to the shared signature
 * database and turns its verdict into an error. Packages of other kinds skip the check. The
 * database is used only inside the callback, and just the numeric result leaves it.
 */
#include "controller/CheckPackageSignature.h"

#include "controller/SignatureDatabase.h"
#include "package/RpmPackage.h"

namespace Core::PKM {
namespace {

// Being noreturn, it ends each case of the switch below, which therefore needs no break; a version
// that could return would fall through into the next refusal.
[[noreturn]] void refuse(Common::ErrorCode code, const std::string &message)
{
    throw Common::Error(Common::make_error_code(code), message);
}

} // namespace

void CheckPackageSignature::run(const std::shared_ptr<Package> &package, const Parameters &)
{
    const auto rpm = std::dynamic_pointer_cast<const RpmPackage>(package);
    if (!rpm)
        return;
    const int result = SignatureDatabase::shared().use([&](const PackageSignatures::Database &database) {
        return database.checkPackage(rpm->id(), rpm->signatures(),
                                     rpm->developerCertificate().isSystemDeveloperCertificate());
    });
    switch (result) {
    case PackageSignatures::Database::NoDeveloperSignature:
        refuse(Common::ErrorCode::MissingDeveloperSignature, "Package has no developer signature");
    case PackageSignatures::Database::DeveloperMismatch:
        refuse(Common::ErrorCode::DeveloperMismatch, "Developer certificate mismatch");
    case PackageSignatures::Database::KeySuperseded:
        refuse(Common::ErrorCode::DeveloperKeySuperseded, "Developer key was superseded");
    case PackageSignatures::Database::KeyBlacklisted:
        refuse(Common::ErrorCode::DeveloperKeyBlacklisted, "Developer key was blacklisted");
    // Results other than the four refusals above let the package go on.
    default:
        return;
    }
}

} // namespace Core::PKM
