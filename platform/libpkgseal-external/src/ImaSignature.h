#pragma once

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/SigningKey.h"

#include <string>

namespace PackageSignatures {

/// An IMA "security.ima" value of signature format 2 (type 3, version 2, hash algorithm, the last
/// four bytes of the signer's key id, signature length, signature) over a file digest, so that
/// the kernel verifies the file against the developer certificate in its ".ima" keyring.
Bytes imaSignature(const SigningKey &key, const Bytes &fileDigest, const std::string &digestName);

} // namespace PackageSignatures
