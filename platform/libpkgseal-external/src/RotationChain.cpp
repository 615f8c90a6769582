/*
 * Proves the passage from older developer keys to the current one. Links run from oldest to
 * newest; each holds a certificate and its key's signature over the next certificate, the last one
 * signing the current certificate. previousKeyids lists the keys without checking them, so a
 * caller that relies on them calls verify first.
 */
#include "PackageSignatures/RotationChain.h"

#include "Hex.h"
#include "OpenSsl.h"

#include <openssl/err.h>
#include <set>

namespace PackageSignatures {

namespace {

bool signedBy(const Certificate &signer, const Bytes &signature, const Bytes &data)
{
    // The key is borrowed from the certificate and must not be freed.
    EVP_PKEY *key = X509_get0_pubkey(signer.x509());
    OpenSsl::MdCtxPtr context(EVP_MD_CTX_new());
    const bool verified =
        key && context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
    ERR_clear_error();
    return verified;
}

} // namespace

RotationChain::RotationChain(std::vector<Link> links)
    : m_links(std::move(links))
{
}

std::vector<std::string> RotationChain::previousKeyids() const
{
    std::vector<std::string> keyIds;
    for (const auto &link : m_links)
        keyIds.push_back(link.certificate.keyId());
    return keyIds;
}

bool RotationChain::verify(const Certificate &current) const
{
    // Starts with the current key, so a chain can neither repeat a key nor lead back to the
    // current one: A, B, A fails at its third link.
    std::set<std::string> seen{current.keyId()};
    for (std::size_t i = 0; i < m_links.size(); ++i) {
        const Certificate &earlier = m_links[i].certificate;
        const Certificate &next = i + 1 < m_links.size() ? m_links[i + 1].certificate : current;
        // Other code compares keys by id, so the id must be that of the very key whose signature
        // is checked below.
        if (earlier.keyId() != Hex::encode(OpenSsl::publicKeyId(earlier.x509())))
            return false;
        if (!seen.insert(earlier.keyId()).second)
            return false;
        if (!signedBy(earlier, m_links[i].signature, next.toDer()))
            return false;
    }
    // An empty chain gets here too and holds, as for a developer who has never changed keys.
    return true;
}

} // namespace PackageSignatures
