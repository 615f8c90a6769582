#pragma once

#include "controller/IImaKeyring.h"

namespace Core::PKM {

/// Whether the kernel of the root file system measures files: "sys/kernel/security/ima" exists
/// under Common::Fs::rootFsPath(). Asked anew on every call.
bool deviceSupportsIma();

/// The kernel's own ".ima" keyring, reached through Common::Ima.
class ImaKeyring final : public IImaKeyring {
public:
    Common::Ima::Result insertCertificate(const PackageSignatures::Bytes &der) override;
    Common::Ima::Result removeCertificate(const PackageSignatures::Bytes &der) override;
};

} // namespace Core::PKM
