/*
 * Forwards certificate bytes to Common::Ima and checks for the kernel's IMA directory.
 */
#include "controller/ImaKeyring.h"

#include "foundation/Fs.h"

namespace Core::PKM {

bool deviceSupportsIma()
{
    // The path has no leading slash, since appending an absolute path would discard the root.
    return Common::Fs::exists(Common::Fs::rootFsPath() / "sys/kernel/security/ima");
}

Common::Ima::Result ImaKeyring::insertCertificate(const PackageSignatures::Bytes &der)
{
    return Common::Ima::insertCertificate(der.data(), der.size());
}

Common::Ima::Result ImaKeyring::removeCertificate(const PackageSignatures::Bytes &der)
{
    return Common::Ima::removeCertificate(der.data(), der.size());
}

} // namespace Core::PKM
