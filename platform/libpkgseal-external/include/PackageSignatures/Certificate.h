#pragma once

#include "PackageSignatures/Bytes.h"
#include "PackageSignatures/Group.h"

#include <cstddef>
#include <memory>
#include <string>

struct x509_st;

namespace PackageSignatures {

/// An X.509 certificate of a developer or a source, with the facts the package manager decides on.
class Certificate {
public:
    /// Reads a PEM (or DER) certificate file; throws Error when the file cannot be read or decoded.
    static Certificate readCertificateFromFile(const std::string &path);
    /// Decodes a DER certificate; throws Error when the bytes are no certificate.
    static Certificate fromDer(const std::uint8_t *data, std::size_t length);
    /// Takes a reference on an OpenSSL certificate.
    static Certificate fromX509(x509_st *certificate);

    /// The subject key identifier in lower-case hex without separators; for a certificate without
    /// that extension, the SHA-1 of its public key (how the identifier is usually derived).
    const std::string &keyId() const { return m_keyId; }
    /// The subject name in RFC 2253 form ("CN=Name,O=Org"), UTF-8.
    const std::string &subject() const { return m_subject; }
    /// The developer subgroup number (Subgroup), 0 when the certificate carries none.
    int subgroup() const { return m_subgroup; }
    Group group() const { return m_group; }
    /// A developer certificate of the platform's own packages: group Developer, subgroup System.
    bool isSystemDeveloperCertificate() const;
    /// True when the certificate chains to a certificate of the authority file and is valid now.
    bool verify(const std::string &caPath) const;
    Bytes toDer() const;

    /// The OpenSSL certificate, owned by this object (shared with its copies, never changed).
    x509_st *x509() const { return m_x509.get(); }

    bool operator==(const Certificate &other) const;

private:
    explicit Certificate(std::shared_ptr<x509_st> certificate);

    std::shared_ptr<x509_st> m_x509;
    std::string m_keyId;
    std::string m_subject;
    int m_subgroup = 0;
    Group m_group = Group::Unknown;
};

} // namespace PackageSignatures
