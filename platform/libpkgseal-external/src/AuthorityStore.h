#pragma once

#include <memory>
#include <openssl/x509_vfy.h>
#include <string>

namespace PackageSignatures::AuthorityStore {

/// The certificates and revocation lists of a certificate-authority file as a verification
/// store; empty when the file cannot be read or holds no certificate. A store is made again only
/// when the file's content differs from the one it was made from: decoding the authority's
/// certificates costs more than a verification, and an install verifies several times.
std::shared_ptr<X509_STORE> of(const std::string &path);

} // namespace PackageSignatures::AuthorityStore
