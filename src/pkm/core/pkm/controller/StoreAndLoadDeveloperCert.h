#pragma once

#include "controller/IImaKeyring.h"
#include "controller/IPreInstallMiddleware.h"

#include <PackageSignatures/Database.h>

namespace Core::PKM {

/// Records an RPM package's signatures in the package-signature database and, where the kernel
/// measures files, loads its developer certificate into the ".ima" keyring, so that the IMA
/// signatures of the installed files can be checked. Undone by unloading the certificate once no
/// other recorded package uses it, then forgetting the package's signatures.
class StoreAndLoadDeveloperCert final : public IPreInstallMiddleware {
public:
    explicit StoreAndLoadDeveloperCert(IImaKeyring &keyring);

    /// Throws Common::Error Internal when the database or the keyring refuses; the database entry
    /// made before a keyring failure is left for revert().
    void run(const std::shared_ptr<Package> &package, const ExtractedPackage &extractedPackage,
             const Parameters &parameters) override;
    void revert(const std::string &packageId) override;

private:
    void forget(PackageSignatures::Database &database, const std::string &packageId);

    IImaKeyring &m_keyring;
};

} // namespace Core::PKM
