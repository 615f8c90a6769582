/*
 * Pairs a certificate with its private key and signs with that key. sign() hashes the data with
 * SHA-256 itself, while signDigest() takes a digest that was computed elsewhere. Both ask OpenSSL
 * for the size first and then sign into a buffer of that size.
 */
#include "PackageSignatures/SigningKey.h"

#include "OpenSsl.h"
#include "PackageSignatures/Error.h"

#include <openssl/pem.h>

namespace PackageSignatures {

SigningKey::SigningKey(Certificate certificate, std::shared_ptr<evp_pkey_st> key)
    : m_certificate(std::move(certificate))
    , m_key(std::move(key))
{
}

SigningKey SigningKey::fromFiles(const std::string &certificatePath, const std::string &keyPath)
{
    Certificate certificate = Certificate::readCertificateFromFile(certificatePath);
    OpenSsl::BioPtr bio(BIO_new_file(keyPath.c_str(), "rb"));
    if (!bio)
        throw Error(OpenSsl::lastError("Couldn't open key file " + keyPath));
    OpenSsl::PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        throw Error(OpenSsl::lastError("Couldn't read private key from " + keyPath));
    // Catches a mixed-up pair at loading; otherwise signatures would be made that the certificate
    // can't verify.
    if (X509_check_private_key(certificate.x509(), key.get()) != 1)
        throw Error(
            OpenSsl::lastError("The key " + keyPath + " does not belong to the certificate " + certificatePath));
    return SigningKey(std::move(certificate), OpenSsl::share(std::move(key)));
}

Bytes SigningKey::sign(const Bytes &data) const
{
    OpenSsl::MdCtxPtr context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // With a null buffer EVP_DigestSign only reports the largest possible signature size.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1)
        throw Error(OpenSsl::lastError("Couldn't sign"));
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1)
        throw Error(OpenSsl::lastError("Couldn't sign"));
    // The real signature can be shorter than that maximum, as with ECDSA, so the unused tail is
    // cut off.
    signature.resize(length);
    return signature;
}

Bytes SigningKey::signDigest(const Bytes &digest, const std::string &digestName) const
{
    const EVP_MD *algorithm = EVP_get_digestbyname(digestName.c_str());
    OpenSsl::PkeyCtxPtr context(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    std::size_t length = 0;
    // An unknown digest name gives a null algorithm and throws here. Naming the digest lets
    // OpenSSL check the digest's length and, for RSA with PKCS #1 padding, record the algorithm in
    // the signature.
    if (!algorithm || !context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), algorithm) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1)
        throw Error(OpenSsl::lastError("Couldn't sign a " + digestName + " digest"));
    Bytes signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
        throw Error(OpenSsl::lastError("Couldn't sign a " + digestName + " digest"));
    signature.resize(length);
    return signature;
}

} // namespace PackageSignatures
