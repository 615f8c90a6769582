#include "OpensslCheck.h"

#include <QLatin1String>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <optional>
#include <utility>
#include <vector>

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
void release(PKCS8_PRIV_KEY_INFO *key)
{
    PKCS8_PRIV_KEY_INFO_free(key);
}
void release(STACK_OF(PKCS7) * safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}
void release(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
void release(PBEPARAM *parameters)
{
    PBEPARAM_free(parameters);
}
void release(PBE2PARAM *parameters)
{
    PBE2PARAM_free(parameters);
}
void release(PBKDF2PARAM *parameters)
{
    PBKDF2PARAM_free(parameters);
}
void release(SCRYPT_PARAMS *parameters)
{
    SCRYPT_PARAMS_free(parameters);
}
void release(char *text)
{
    OPENSSL_free(text);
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

// OpenSSL's reason for the first failure it recorded, for the log; the record is emptied.
QString failureReason()
{
    const char *reason = ERR_reason_error_string(ERR_peek_error());
    ERR_clear_error();
    return reason ? QString::fromLatin1(reason) : QStringLiteral("refused");
}

constexpr std::uint64_t Unreadable = std::numeric_limits<std::uint64_t>::max();

std::uint64_t countOf(const ASN1_INTEGER *count)
{
    std::int64_t value = 0;
    if (!count || ASN1_INTEGER_get_int64(&value, count) != 1)
        return Unreadable;
    return value < 1 ? 1 : std::uint64_t(value);
}

std::uint64_t product(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > Unreadable / b ? Unreadable : a * b;
}

template <typename T>
Owned<T> unpacked(const ASN1_ITEM *item, const ASN1_TYPE *parameter)
{
    return Owned<T>(parameter ? static_cast<T *>(ASN1_TYPE_unpack_sequence(item, parameter)) : nullptr);
}

// The iterations that one key derivation of a password-based algorithm runs: PKCS#12's and PKCS#5's
// own schemes and PBES2 with PBKDF2 give a count; for scrypt N·r·p stands for it, whose units cost
// about what a PBKDF2 iteration does.
std::uint64_t derivationCost(const X509_ALGOR *algorithm)
{
    if (!algorithm)
        return Unreadable;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const auto scheme = unpacked<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
        return scheme ? countOf(scheme->iter) : Unreadable;
    }
    const auto scheme = unpacked<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter);
    const X509_ALGOR *function = scheme ? scheme->keyfunc : nullptr;
    switch (function ? OBJ_obj2nid(function->algorithm) : NID_undef) {
    case NID_id_pbkdf2: {
        const auto derivation = unpacked<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), function->parameter);
        return derivation ? countOf(derivation->iter) : Unreadable;
    }
    case NID_id_scrypt: {
        const auto derivation = unpacked<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), function->parameter);
        if (!derivation)
            return Unreadable;
        return product(product(countOf(derivation->costParameter), countOf(derivation->blockSize)),
                       countOf(derivation->parallelizationParameter));
    }
    default:
        return Unreadable;
    }
}

std::uint64_t derivationCost(const PKCS12_SAFEBAG *shroudedKey)
{
    const X509_SIG *encrypted = PKCS12_SAFEBAG_get0_pkcs8(shroudedKey);
    const X509_ALGOR *algorithm = nullptr;
    if (encrypted)
        X509_SIG_get0(encrypted, &algorithm, nullptr);
    return derivationCost(algorithm);
}

// The iterations that the key derivations of one bundle take together, counted before they run.
class DerivationBudget {
public:
    void add(std::uint64_t iterations)
    {
        m_unreadable = m_unreadable || iterations == Unreadable;
        m_spent = iterations > Unreadable - m_spent ? Unreadable : m_spent + iterations;
    }
    bool within() const { return !m_unreadable && m_spent <= MaxBundleIterations; }
    QString refusal() const
    {
        if (m_unreadable)
            return QStringLiteral("the parameters of a key derivation cannot be read");
        return QStringLiteral("its key derivations take %1 iterations, more than the %2 an import may take")
            .arg(m_spent)
            .arg(MaxBundleIterations);
    }

private:
    std::uint64_t m_spent = 0;
    bool m_unreadable = false;
};

// Counts the first shrouded key among plain bags, the only one that would be decrypted unless a key
// comes before it.
void countKey(const STACK_OF(PKCS12_SAFEBAG) * bags, bool &keyFound, DerivationBudget &budget)
{
    for (int index = 0; index < sk_PKCS12_SAFEBAG_num(bags) && !keyFound; ++index) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, index);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag:
            budget.add(derivationCost(bag));
            keyFound = true;
            break;
        case NID_keyBag:
            keyFound = true;
            break;
        case NID_safeContentsBag:
            countKey(PKCS12_SAFEBAG_get0_safes(bag), keyFound, budget);
            break;
        }
    }
}

// Counts what a bundle's structure shows before anything of it is derived: the integrity check (twice
// for an empty passphrase, since PKCS#12 tells an empty one from none and both are tried), every
// encrypted safe and the key in the plain safes. A key inside an encrypted safe shows only once that
// safe is decrypted; it is counted then.
void countVisible(const PKCS12 *bundle, const STACK_OF(PKCS7) * safes, bool emptyPassphrase, DerivationBudget &budget)
{
    if (PKCS12_mac_present(bundle)) {
        const ASN1_INTEGER *count = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, bundle);
        // The count is optional, 1 when absent.
        const std::uint64_t iterations = count ? countOf(count) : 1;
        budget.add(iterations);
        if (emptyPassphrase)
            budget.add(iterations);
    }
    bool keyFound = false;
    for (int index = 0; index < sk_PKCS7_num(safes); ++index) {
        PKCS7 *safe = sk_PKCS7_value(safes, index);
        switch (OBJ_obj2nid(safe->type)) {
        case NID_pkcs7_data: {
            const Owned<STACK_OF(PKCS12_SAFEBAG)> bags(PKCS12_unpack_p7data(safe));
            countKey(bags.get(), keyFound, budget);
            break;
        }
        case NID_pkcs7_encrypted:
            budget.add(safe->d.encrypted && safe->d.encrypted->enc_data
                           ? derivationCost(safe->d.encrypted->enc_data->algorithm)
                           : Unreadable);
            break;
        }
    }
}

// What a bundle holds, read as PKCS12_parse reads it: the first key and every X.509 certificate
// with its friendly name, in the bundle's order. Unlike PKCS12_parse it counts each key derivation
// before it runs.
class BundleReader {
public:
    BundleReader(const char *passphrase, DerivationBudget &budget)
        : m_passphrase(passphrase)
        , m_budget(budget)
    {
    }

    bool readSafes(const STACK_OF(PKCS7) * safes)
    {
        for (int index = 0; index < sk_PKCS7_num(safes); ++index) {
            PKCS7 *safe = sk_PKCS7_value(safes, index);
            const int type = OBJ_obj2nid(safe->type);
            if (type != NID_pkcs7_data && type != NID_pkcs7_encrypted)
                continue;
            const bool encrypted = type == NID_pkcs7_encrypted;
            const Owned<STACK_OF(PKCS12_SAFEBAG)> bags(encrypted ? PKCS12_unpack_p7encdata(safe, m_passphrase, -1)
                                                                 : PKCS12_unpack_p7data(safe));
            if (!bags)
                return refuse(encrypted ? "a safe that cannot be decrypted" : "a safe that cannot be decoded");
            if (!readBags(bags.get(), encrypted))
                return false;
        }
        return true;
    }

    Owned<EVP_PKEY> key;
    std::vector<std::pair<Owned<X509>, QString>> certificates;
    QString refusal;

private:
    bool refuse(const char *why)
    {
        refusal = QLatin1String(why);
        return false;
    }

    bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, bool decrypted)
    {
        for (int index = 0; index < sk_PKCS12_SAFEBAG_num(bags); ++index) {
            if (!readBag(sk_PKCS12_SAFEBAG_value(bags, index), decrypted))
                return false;
        }
        return true;
    }

    bool readBag(PKCS12_SAFEBAG *bag, bool decrypted)
    {
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            if (!key)
                key.reset(EVP_PKCS82PKEY_ex(PKCS12_SAFEBAG_get0_p8inf(bag), ownContext(), nullptr));
            return key || refuse("a key that cannot be decoded");
        case NID_pkcs8ShroudedKeyBag: {
            if (key)
                return true;
            if (decrypted) {
                m_budget.add(derivationCost(bag));
                if (!m_budget.within()) {
                    refusal = m_budget.refusal();
                    return false;
                }
            }
            const Owned<PKCS8_PRIV_KEY_INFO> info(PKCS12_decrypt_skey_ex(bag, m_passphrase, -1, ownContext(), nullptr));
            key.reset(info ? EVP_PKCS82PKEY_ex(info.get(), ownContext(), nullptr) : nullptr);
            return key || refuse("a key that cannot be decrypted or decoded");
        }
        case NID_certBag: {
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
                return true;
            Owned<X509> certificate(PKCS12_SAFEBAG_get1_cert(bag));
            if (!certificate)
                return refuse("a certificate that cannot be decoded");
            const Owned<char> name(PKCS12_get_friendlyname(bag));
            certificates.emplace_back(std::move(certificate), QString::fromUtf8(name.get()));
            return true;
        }
        case NID_safeContentsBag:
            return readBags(PKCS12_SAFEBAG_get0_safes(bag), decrypted);
        default:
            return true;
        }
    }

    const char *const m_passphrase;
    DerivationBudget &m_budget;
};

// Verifies the integrity check as PKCS12_parse does: an empty passphrase may be none or an empty
// one, which PKCS#12 tells apart. Gives the passphrase that the safes are decrypted with.
std::optional<const char *> verifiedPassphrase(PKCS12 *bundle, const QByteArray &passphrase)
{
    if (!PKCS12_mac_present(bundle))
        return passphrase.constData();
    if (!passphrase.isEmpty())
        return PKCS12_verify_mac(bundle, passphrase.constData(), -1) ? std::optional(passphrase.constData())
                                                                     : std::nullopt;
    if (PKCS12_verify_mac(bundle, nullptr, 0))
        return nullptr;
    if (PKCS12_verify_mac(bundle, "", 0))
        return "";
    return std::nullopt;
}

KeyBundle refused(QString why)
{
    KeyBundle decoded;
    decoded.refusal = std::move(why);
    return decoded;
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
    if (!own)
        return refused(QStringLiteral("OpenSSL cannot start"));
    auto data = reinterpret_cast<const unsigned char *>(pkcs12.constData());
    const Owned<PKCS12> bundle(d2i_PKCS12(nullptr, &data, pkcs12.size()));
    const Owned<STACK_OF(PKCS7)> safes(bundle ? PKCS12_unpack_authsafes(bundle.get()) : nullptr);
    if (!safes)
        return refused(QStringLiteral("no PKCS#12 data"));
    DerivationBudget budget;
    countVisible(bundle.get(), safes.get(), passphrase.isEmpty(), budget);
    if (!budget.within())
        return refused(budget.refusal());
    ERR_clear_error();
    const std::optional<const char *> verified = verifiedPassphrase(bundle.get(), passphrase);
    if (!verified) {
        // A check that could not even be computed leaves its errors.
        if (ERR_peek_error() != 0)
            return refused(QStringLiteral("its integrity check cannot be computed: ") + failureReason());
        KeyBundle decoded = refused(QStringLiteral("its integrity check fails with this passphrase"));
        decoded.status = KeyBundle::WrongPassphrase;
        return decoded;
    }
    BundleReader contents(*verified, budget);
    if (!contents.readSafes(safes.get()))
        return refused(contents.refusal);
    // A key bundle is a key with the certificate of that key, which the user is shown and imports.
    if (!contents.key)
        return refused(QStringLiteral("no private key"));
    auto &certificates = contents.certificates;
    const auto keyCertificate = std::find_if(certificates.begin(), certificates.end(), [&](const auto &certificate) {
        ERR_set_mark();
        const bool matches = X509_check_private_key(certificate.first.get(), contents.key.get()) == 1;
        ERR_pop_to_mark();
        return matches;
    });
    if (keyCertificate == certificates.end())
        return refused(QStringLiteral("no certificate of its key"));
    std::rotate(certificates.begin(), keyCertificate, keyCertificate + 1);
    KeyBundle decoded;
    for (const auto &certificate : certificates)
        decoded.certificates.append(checkedDer(certificate.first.get()));
    decoded.privateKey = pkcs8Der(contents.key.get());
    if (decoded.certificates.contains(QByteArray()))
        return refused(QStringLiteral("a certificate with an extension that cannot be decoded"));
    if (decoded.privateKey.isEmpty())
        return refused(QStringLiteral("a key that cannot be encoded again"));
    decoded.name = certificates.front().second;
    decoded.status = KeyBundle::Decoded;
    return decoded;
}

} // namespace OpensslCheck
