#pragma once

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/Certificate.h"

#include <memory>
#include <string>

struct evp_pkey_st;

namespace PackageSignatures {

/// A certificate with its private key, to sign packages, files and successor certificates.
class SigningKey {
public:
    /// Reads a PEM certificate and an unencrypted PEM private key; throws Error when either cannot
    /// be read or the key does not belong to the certificate.
    static SigningKey fromFiles(const std::string &certificatePath, const std::string &keyPath);

    const Certificate &certificate() const { return m_certificate; }
    evp_pkey_st *privateKey() const { return m_key.get(); }

    /// Signature of the data with SHA-256 (PKCS#1 v1.5 for RSA keys).
    Bytes sign(const Bytes &data) const;
    /// Signature of a digest that was already computed with the named algorithm ("SHA256"...).
    Bytes signDigest(const Bytes &digest, const std::string &digestName) const;

private:
    SigningKey(Certificate certificate, std::shared_ptr<evp_pkey_st> key);

    Certificate m_certificate;
    std::shared_ptr<evp_pkey_st> m_key;
};

} // namespace PackageSignatures
