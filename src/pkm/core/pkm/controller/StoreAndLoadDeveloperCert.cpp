/*
 * Pre-install step that writes an RPM's signatures to the shared database and then hands the
 * developer certificate, DER-encoded, to the keyring. Undoing starts from the package id alone:
 * the certificate is read back from the database, so the package's entry must be the last thing to
 * go. Both directions do their database and keyring work inside one SignatureDatabase::use call.
 */
#include "controller/StoreAndLoadDeveloperCert.h"

#include "common/Log.h"
#include "controller/ImaKeyring.h"
#include "controller/SignatureDatabase.h"
#include "package/RpmPackage.h"

#include <exception>

using Common::Log;
using Common::LogLevel;

namespace Core::PKM {
namespace {

} // namespace

StoreAndLoadDeveloperCert::StoreAndLoadDeveloperCert(IImaKeyring &keyring)
    : m_keyring(keyring)
{
}

void StoreAndLoadDeveloperCert::run(const std::shared_ptr<Package> &package, const ExtractedPackage &,
                                    const Parameters &)
{
    const auto rpm = std::dynamic_pointer_cast<const RpmPackage>(package);
    // For a package of another kind the cast yields null, and the step succeeds without touching
    // the database or the keyring.
    if (!rpm)
        return;
    SignatureDatabase::shared().use([&](PackageSignatures::Database &database) {
        if (!database.insertPackage(rpm->id(), rpm->signatures()))
            throwError(Common::ErrorCode::Internal, "Couldn't insert package certificate into pkgseal-external database");
        // Tested after the insert, so the signatures are recorded even where no certificate is
        // loaded.
        if (!deviceSupportsIma()) {
            Log(LogLevel::Info) << "Device does not support IMA (skipping certificate loading)";
            return;
        }
        const Common::Ima::Result result = m_keyring.insertCertificate(rpm->developerCertificate().toDer());
        if (result == Common::Ima::NoError)
            return;
        Log(LogLevel::Error) << Common::Ima::errorMessage(result);
        throwError(Common::ErrorCode::Internal, "Couldn't insert package developer certificate into IMA keyring");
    });
}

void StoreAndLoadDeveloperCert::revert(const std::string &packageId)
{
    // Standard exceptions end here as a log entry, so the caller can go on with the rest of its
    // rollback.
    try {
        SignatureDatabase::shared().use([&](PackageSignatures::Database &database) { forget(database, packageId); });
    } catch (const std::exception &error) {
        Log(LogLevel::Error) << error.what();
    }
}

void StoreAndLoadDeveloperCert::forget(PackageSignatures::Database &database, const std::string &packageId)
{
    if (!database.packageExists(packageId)) {
        Log(LogLevel::Warning) << "Couldn't find the package certificate in the pkgseal-external database: "
                               << packageId;
        return;
    }
    const auto certificate = database.packageCertificateWithGroup(packageId, PackageSignatures::Group::Developer);
    if (!certificate) {
        Log(LogLevel::Warning) << "Couldn't find developer certificate of the " << packageId << " package";
        return;
    }
    // Other packages of the same developer still need the certificate for their files.
    if (deviceSupportsIma() && database.certificateReferences(*certificate) == 1) {
        // The count still includes this package, whose entry is removed further down: 1 means it
        // is the last user, while 2 means another package shares the certificate and it stays
        // loaded. A keyring failure is logged and does not keep the entry.
        const Common::Ima::Result result = m_keyring.removeCertificate(certificate->toDer());
        if (result != Common::Ima::NoError) {
            Log(LogLevel::Error) << Common::Ima::errorMessage(result);
            Log(LogLevel::Error) << "Couldn't remove package developer certificate from IMA keyring";
        }
    }
    if (!database.removePackage(packageId))
        Log(LogLevel::Error) << "Couldn't remove package certificate from pkgseal-external database: " << packageId;
}

} // namespace Core::PKM
