/*
 * Gives the rest of the library OpenSSL objects with C++ ownership, along with helpers for memory
 * BIOs, error texts, key ids and SHA-256. A Sha256 is used once: updates in order, then finish.
 */
#include "OpenSsl.h"

#include "PackageSignatures/Error.h"

#include <openssl/err.h>
#include <openssl/sha.h>

namespace PackageSignatures::OpenSsl {

BioPtr readOnlyBio(const Bytes &bytes)
{
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Bytes bioContent(BIO *bio)
{
    char *data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied out and the BIO keeps its
    // content.
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0)
        return {};
    return Bytes(data, data + length);
}

std::string lastError(const std::string &fallback)
{
    const unsigned long code = ERR_get_error();
    // Drops the remaining entries, so a later failure can't report them as its cause.
    ERR_clear_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fallback + ": " + text;
}

std::shared_ptr<X509> share(X509 *certificate)
{
    // The caller's own reference stays with the caller, who still has to release it.
    X509_up_ref(certificate);
    return std::shared_ptr<X509>(certificate, X509_free);
}

std::shared_ptr<EVP_PKEY> share(PkeyPtr key)
{
    return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
}

Bytes publicKeyId(X509 *certificate)
{
    Bytes digest(SHA_DIGEST_LENGTH);
    unsigned int length = 0;
    // Empty bytes mean that the digest failed.
    if (X509_pubkey_digest(certificate, EVP_sha1(), digest.data(), &length) != 1)
        return {};
    digest.resize(length);
    return digest;
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        throw Error("Couldn't start a SHA-256 digest");
}

void Sha256::update(const std::uint8_t *data, std::size_t size)
{
    EVP_DigestUpdate(m_context.get(), data, size);
}

Bytes Sha256::finish()
{
    // Sized for the largest digest OpenSSL has, then cut to the 32 bytes of SHA-256.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), digest.data(), &length);
    digest.resize(length);
    return digest;
}

} // namespace PackageSignatures::OpenSsl
