#include "OpensslCheck.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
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
void release(PKCS8_PRIV_KEY_INFO *key)
{
    PKCS8_PRIV_KEY_INFO_free(key);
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

// The plug-in's library context, with OpenSSL's default provider and, where it is installed, the
// legacy one, which decrypts bundles of older tools (RC2 and the like). Made once, for the life of
// the process; null when not even the default provider loads.
OSSL_LIB_CTX *ownContext()
{
    static OSSL_LIB_CTX *const context = []() -> OSSL_LIB_CTX * {
        OSSL_LIB_CTX *made = OSSL_LIB_CTX_new();
        if (!made || !OSSL_PROVIDER_load(made, "default")) {
            OSSL_LIB_CTX_free(made);
            return nullptr;
        }
        OSSL_PROVIDER_load(made, "legacy");
        return made;
    }();
    return context;
}

// Makes the plug-in's library context the calling thread's default while it lives, so that every
// OpenSSL object decoded meanwhile uses it, and drops the errors the checks leave. Every object
// decoded in its scope must be released before it ends.
class OwnContext {
public:
    OwnContext()
        : m_previous(ownContext() ? OSSL_LIB_CTX_set0_default(ownContext()) : nullptr)
    {
        ERR_clear_error();
    }
    OwnContext(const OwnContext &) = delete;
    OwnContext &operator=(const OwnContext &) = delete;
    ~OwnContext()
    {
        ERR_clear_error();
        if (m_previous)
            OSSL_LIB_CTX_set0_default(m_previous);
    }

    /// False when the checks cannot run, so that what they would pass is refused.
    explicit operator bool() const { return m_previous != nullptr; }

private:
    OSSL_LIB_CTX *const m_previous;
};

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

// The DER form of a certificate whose extensions decode, else empty.
QByteArray checkedDer(const X509 *certificate)
{
    if (!extensionsDecode(X509_get0_extensions(certificate)))
        return {};
    return der<X509, encodeCertificate>(certificate);
}

QCA::SecureArray pkcs8Der(const EVP_PKEY *key)
{
    const Owned<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key));
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : 0;
    if (length <= 0)
        return {};
    QCA::SecureArray bytes(length);
    auto out = reinterpret_cast<unsigned char *>(bytes.data());
    return i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) == length ? bytes : QCA::SecureArray();
}

// Whether PKCS12_parse failed only because the integrity check did not hold with the passphrase;
// a check that could not even be computed raises other errors first.
bool onlyTheIntegrityCheckFailed()
{
    const unsigned long first = ERR_peek_error();
    return ERR_GET_LIB(first) == ERR_LIB_PKCS12 && ERR_GET_REASON(first) == PKCS12_R_MAC_VERIFY_FAILURE;
}

} // namespace

QByteArray certificateDer(const QByteArray &pem)
{
    const OwnContext own;
    if (!own)
        return {};
    Owned<BIO> bio = memoryBio(pem);
    Owned<X509> certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    return certificate ? checkedDer(certificate.get()) : QByteArray();
}

QByteArray requestDer(const QByteArray &pem)
{
    const OwnContext own;
    if (!own)
        return {};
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

KeyBundle keyBundle(const QByteArray &pkcs12, const QByteArray &passphrase)
{
    const OwnContext own;
    KeyBundle decoded;
    auto data = reinterpret_cast<const unsigned char *>(pkcs12.constData());
    const Owned<PKCS12> bundle(own ? d2i_PKCS12(nullptr, &data, pkcs12.size()) : nullptr);
    if (!bundle)
        return decoded;
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *others = nullptr;
    if (PKCS12_parse(bundle.get(), passphrase.constData(), &key, &certificate, &others) != 1) {
        if (onlyTheIntegrityCheckFailed())
            decoded.status = KeyBundle::WrongPassphrase;
        return decoded;
    }
    const Owned<EVP_PKEY> keyOwner(key);
    const Owned<X509> certificateOwner(certificate);
    const Owned<STACK_OF(X509)> othersOwner(others);
    // A key bundle is a key with the certificate of that key, which the user is shown and imports.
    if (!key || !certificate)
        return decoded;
    QList<QByteArray> certificates{checkedDer(certificate)};
    for (int index = 0; index < sk_X509_num(others); ++index)
        certificates.append(checkedDer(sk_X509_value(others, index)));
    const QCA::SecureArray privateKey = pkcs8Der(key);
    if (certificates.contains(QByteArray()) || privateKey.isEmpty())
        return decoded;
    decoded.privateKey = privateKey;
    int nameLength = 0;
    const unsigned char *name = X509_alias_get0(certificate, &nameLength);
    decoded.name = QString::fromUtf8(reinterpret_cast<const char *>(name), name ? nameLength : 0);
    decoded.certificates = certificates;
    decoded.status = KeyBundle::Decoded;
    return decoded;
}

} // namespace OpensslCheck
