#pragma once

#include "PackageSignatures/Bytes.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>

namespace PackageSignatures::OpenSsl {

template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *object) const { Free(object); }
};

using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

/// A memory BIO that reads the bytes in place; they must outlive it.
BioPtr readOnlyBio(const Bytes &bytes);
/// Everything written to a memory BIO so far.
Bytes bioContent(BIO *bio);
/// The oldest queued OpenSSL error text (clearing the queue), or fallback when the queue is empty.
std::string lastError(const std::string &fallback);
/// Shares an OpenSSL certificate: takes one reference, released when the last copy goes.
std::shared_ptr<X509> share(X509 *certificate);
/// Takes ownership of a key into a shared handle.
std::shared_ptr<EVP_PKEY> share(PkeyPtr key);
/// SHA-1 of the certificate's public key bits, the usual subject key identifier.
Bytes publicKeyId(X509 *certificate);

/// A SHA-256 digest fed piece by piece; throws Error when OpenSSL cannot start one.
class Sha256 {
public:
    Sha256();
    void update(const std::uint8_t *data, std::size_t size);
    Bytes finish();

private:
    MdCtxPtr m_context;
};

} // namespace PackageSignatures::OpenSsl
