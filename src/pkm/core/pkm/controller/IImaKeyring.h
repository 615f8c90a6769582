#pragma once

#include "foundation/Ima.h"

#include <PackageSignatures/Bytes.h>

namespace Core::PKM {

/// The kernel's ".ima" keyring as package operations load developer certificates into it. Only
/// the kernel can create that keyring, so this seam lets everything around it run where it is
/// missing. Results are Common::Ima codes; nothing is thrown for keyring failures.
class IImaKeyring {
public:
    virtual ~IImaKeyring() = default;

    /// der: a certificate's DER encoding.
    virtual Common::Ima::Result insertCertificate(const PackageSignatures::Bytes &der) = 0;
    virtual Common::Ima::Result removeCertificate(const PackageSignatures::Bytes &der) = 0;
};

} // namespace Core::PKM
