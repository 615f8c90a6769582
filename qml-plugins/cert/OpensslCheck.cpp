#include "OpensslCheck.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace OpensslCheck {

namespace {

// What each OpenSSL object is released with.
void release(BIO *bio)
{
    BIO_free_all(bio);
}
void release(X509 *certificate)
{
    X509_free(certificate);
}
void release(X509_REQ *request)
{
    X509_REQ_free(request);
}
void release(PKCS12 *bundle)
{
    PKCS12_free(bundle);
}
void release(EVP_PKEY *key)
{
    EVP_PKEY_free(key);
}
void release(STACK_OF(X509_EXTENSION) * extensions)
{
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}
void release(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}

struct Release {
    template <typename T>
    void operator()(T *object) const
    {
        release(object);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Release>;

Owned<BIO> memoryBio(const QByteArray &data)
{
    return Owned<BIO>(BIO_new_mem_buf(data.constData(), data.size()));
}

// Every extension that OpenSSL knows decodes: QCA's plug-in asks OpenSSL to decode them and uses the
// result unchecked, which is null for a damaged one.
bool extensionsDecode(const STACK_OF(X509_EXTENSION) * extensions)
{
    for (int index = 0; index < sk_X509_EXTENSION_num(extensions); ++index) {
        X509_EXTENSION *extension = sk_X509_EXTENSION_value(extensions, index);
        const X509V3_EXT_METHOD *method = X509V3_EXT_get(extension);
        if (!method)
            continue;
        void *decoded = X509V3_EXT_d2i(extension);
        if (!decoded)
            return false;
        if (method->it)
            ASN1_item_free(static_cast<ASN1_VALUE *>(decoded), ASN1_ITEM_ptr(method->it));
        else
            method->ext_free(decoded);
    }
    return true;
}

bool certificateDecodes(X509 *certificate)
{
    return extensionsDecode(X509_get0_extensions(certificate));
}

template <typename T, int (*Encode)(const T *, unsigned char **)>
QByteArray der(const T *object)
{
    const int length = Encode(object, nullptr);
    if (length <= 0)
        return {};
    QByteArray bytes(length, Qt::Uninitialized);
    auto out = reinterpret_cast<unsigned char *>(bytes.data());
    return Encode(object, &out) == length ? bytes : QByteArray();
}

int encodeCertificate(const X509 *certificate, unsigned char **out)
{
    return i2d_X509(certificate, out);
}

int encodeRequest(const X509_REQ *request, unsigned char **out)
{
    return i2d_X509_REQ(request, out);
}

} // namespace

QByteArray certificateDer(const QByteArray &pem)
{
    Owned<BIO> bio = memoryBio(pem);
    Owned<X509> certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate || !certificateDecodes(certificate.get()))
        return {};
    return der<X509, encodeCertificate>(certificate.get());
}

QByteArray requestDer(const QByteArray &pem)
{
    Owned<BIO> bio = memoryBio(pem);
    Owned<X509_REQ> request(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!request)
        return {};
    EVP_PKEY *key = X509_REQ_get0_pubkey(request.get());
    switch (key ? EVP_PKEY_get_base_id(key) : NID_undef) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_DSA:
    case EVP_PKEY_DH:
        break;
    default:
        return {};
    }
    const Owned<STACK_OF(X509_EXTENSION)> extensions(X509_REQ_get_extensions(request.get()));
    if (!extensionsDecode(extensions.get()))
        return {};
    return der<X509_REQ, encodeRequest>(request.get());
}

bool keyBundleCertificatesDecode(const QByteArray &pkcs12, const QByteArray &passphrase)
{
    auto data = reinterpret_cast<const unsigned char *>(pkcs12.constData());
    const Owned<PKCS12> bundle(d2i_PKCS12(nullptr, &data, pkcs12.size()));
    if (!bundle)
        return true;
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *chain = nullptr;
    if (PKCS12_parse(bundle.get(), passphrase.constData(), &key, &certificate, &chain) != 1)
        return true;
    const Owned<EVP_PKEY> keyOwner(key);
    const Owned<X509> certificateOwner(certificate);
    const Owned<STACK_OF(X509)> chainOwner(chain);
    if (certificate && !certificateDecodes(certificate))
        return false;
    for (int index = 0; index < sk_X509_num(chain); ++index) {
        if (!certificateDecodes(sk_X509_value(chain, index)))
            return false;
    }
    return true;
}

} // namespace OpensslCheck
