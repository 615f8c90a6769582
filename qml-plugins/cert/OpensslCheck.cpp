#include "OpensslCheck.h"

#include <QLatin1String>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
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
void release(EVP_PKEY_CTX *context)
{
    EVP_PKEY_CTX_free(context);
}
void release(BIGNUM *number)
{
    BN_free(number);
}
void release(BN_CTX *context)
{
    BN_CTX_free(context);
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

// Keys larger than OpenSSL itself signs or agrees with are refused before they are checked: the
// checks take longer the larger the key (the public check of a 16384-bit RSA key takes 1 s here), so
// without a bound a file would hold the UI thread for as long as it wants.
int largestBits(int type)
{
    switch (type) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
        return OPENSSL_RSA_MAX_MODULUS_BITS;
    case EVP_PKEY_DSA:
        return OPENSSL_DSA_MAX_MODULUS_BITS;
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX:
        return OPENSSL_DH_MAX_MODULUS_BITS;
    default:
        return std::numeric_limits<int>::max();
    }
}

Owned<BIGNUM> number(const EVP_PKEY *key, const char *name)
{
    BIGNUM *value = nullptr;
    return Owned<BIGNUM>(EVP_PKEY_get_bn_param(key, name, &value) == 1 ? value : nullptr);
}

// The group order q of a DSA or X9.42 key is the exponent of its public check: one larger than the
// prime would make that check run for as long as the file wants.
bool orderFitsPrime(const EVP_PKEY *key)
{
    const Owned<BIGNUM> q = number(key, OSSL_PKEY_PARAM_FFC_Q);
    const Owned<BIGNUM> p = number(key, OSSL_PKEY_PARAM_FFC_P);
    ERR_clear_error();
    return !q || (p && BN_num_bits(q.get()) < BN_num_bits(p.get()));
}

template <std::size_t Count>
std::vector<Owned<BIGNUM>> numbers(const EVP_PKEY *key, const char *const (&names)[Count])
{
    std::vector<Owned<BIGNUM>> found;
    for (const char *name : names) {
        Owned<BIGNUM> value = number(key, name);
        if (!value)
            break;
        found.push_back(std::move(value));
    }
    ERR_clear_error();
    return found;
}

// Why the numbers of an RSA private key do not belong together, or empty: n is the product of its
// primes, and d, each prime's exponent and each coefficient agree with them and with e, so damage to
// any of them shows. OpenSSL's check of the pair proves each prime prime as well, which takes 0.3 s
// for a 4096-bit key and 5 s for an 8192-bit one here, several times that on a device.
QString rsaMismatch(const EVP_PKEY *key)
{
    static const char *const primeNames[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                             OSSL_PKEY_PARAM_RSA_FACTOR3, OSSL_PKEY_PARAM_RSA_FACTOR4,
                                             OSSL_PKEY_PARAM_RSA_FACTOR5, OSSL_PKEY_PARAM_RSA_FACTOR6,
                                             OSSL_PKEY_PARAM_RSA_FACTOR7, OSSL_PKEY_PARAM_RSA_FACTOR8,
                                             OSSL_PKEY_PARAM_RSA_FACTOR9, OSSL_PKEY_PARAM_RSA_FACTOR10};
    static const char *const exponentNames[] = {OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                                OSSL_PKEY_PARAM_RSA_EXPONENT3, OSSL_PKEY_PARAM_RSA_EXPONENT4,
                                                OSSL_PKEY_PARAM_RSA_EXPONENT5, OSSL_PKEY_PARAM_RSA_EXPONENT6,
                                                OSSL_PKEY_PARAM_RSA_EXPONENT7, OSSL_PKEY_PARAM_RSA_EXPONENT8,
                                                OSSL_PKEY_PARAM_RSA_EXPONENT9, OSSL_PKEY_PARAM_RSA_EXPONENT10};
    static const char *const coefficientNames[] = {
        OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_COEFFICIENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT3,
        OSSL_PKEY_PARAM_RSA_COEFFICIENT4, OSSL_PKEY_PARAM_RSA_COEFFICIENT5, OSSL_PKEY_PARAM_RSA_COEFFICIENT6,
        OSSL_PKEY_PARAM_RSA_COEFFICIENT7, OSSL_PKEY_PARAM_RSA_COEFFICIENT8, OSSL_PKEY_PARAM_RSA_COEFFICIENT9};
    const Owned<BIGNUM> n = number(key, OSSL_PKEY_PARAM_RSA_N);
    const Owned<BIGNUM> e = number(key, OSSL_PKEY_PARAM_RSA_E);
    const Owned<BIGNUM> d = number(key, OSSL_PKEY_PARAM_RSA_D);
    const std::vector<Owned<BIGNUM>> primes = numbers(key, primeNames);
    const std::vector<Owned<BIGNUM>> exponents = numbers(key, exponentNames);
    const std::vector<Owned<BIGNUM>> coefficients = numbers(key, coefficientNames);
    if (!n || !e || !d || primes.size() < 2 || exponents.size() != primes.size() ||
        coefficients.size() + 1 != primes.size())
        return QStringLiteral("an RSA private key without all of its numbers");
    const Owned<BN_CTX> context(BN_CTX_new_ex(ownContext()));
    const Owned<BIGNUM> product(BN_dup(BN_value_one()));
    const Owned<BIGNUM> lessOne(BN_new());
    const Owned<BIGNUM> value(BN_new());
    if (!context || !product || !lessOne || !value)
        return QStringLiteral("out of memory");
    for (std::size_t index = 0; index < primes.size(); ++index) {
        const BIGNUM *prime = primes[index].get();
        if (BN_cmp(prime, BN_value_one()) <= 0 || !BN_sub(lessOne.get(), prime, BN_value_one()))
            return QStringLiteral("prime %1 is below 2").arg(index + 1);
        if (!BN_nnmod(value.get(), d.get(), lessOne.get(), context.get()) ||
            BN_cmp(value.get(), exponents[index].get()) != 0)
            return QStringLiteral("the exponent of prime %1 does not follow from d").arg(index + 1);
        if (!BN_mod_mul(value.get(), e.get(), exponents[index].get(), lessOne.get(), context.get()) ||
            !BN_is_one(value.get()))
            return QStringLiteral("d and e are not inverse modulo prime %1 less one").arg(index + 1);
        // The first coefficient inverts q modulo p; each further one inverts the product of the primes
        // before its own, modulo that prime.
        if (index > 0) {
            const BIGNUM *inverted = index == 1 ? prime : product.get();
            const BIGNUM *modulus = index == 1 ? primes[0].get() : prime;
            if (!BN_mod_mul(value.get(), coefficients[index - 1].get(), inverted, modulus, context.get()) ||
                !BN_is_one(value.get()))
                return QStringLiteral("coefficient %1 is not the inverse it should be").arg(index);
        }
        if (!BN_mul(product.get(), product.get(), prime, context.get()))
            return QStringLiteral("out of memory");
    }
    if (BN_cmp(product.get(), n.get()) != 0)
        return QStringLiteral("n is not the product of its primes");
    return {};
}

enum class KeyHalves { Public, Both };

// Why OpenSSL's checks refuse a key (its public half, or both halves with their pairing), or empty.
// A key that a request or a bundle holds is checked before QCA reads it: QCA's OpenSSL plug-in
// dereferences the null key that OpenSSL makes of a DSA public value it cannot hold (a negative y),
// and a damaged private key would be stored on the token as good.
QString keyRefusal(const EVP_PKEY *key, KeyHalves halves)
{
    const int type = EVP_PKEY_get_base_id(key);
    const int bits = EVP_PKEY_get_bits(key);
    if (bits <= 0 || bits > largestBits(type))
        return QStringLiteral("a key of %1 bits, more than OpenSSL works with").arg(bits);
    if (!orderFitsPrime(key))
        return QStringLiteral("a group order as large as its prime");
    const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(ownContext(), const_cast<EVP_PKEY *>(key), nullptr));
    if (!context)
        return QStringLiteral("a key OpenSSL cannot check");
    ERR_clear_error();
    if (EVP_PKEY_public_check(context.get()) != 1)
        return QStringLiteral("its public key fails OpenSSL's check: ") + failureReason();
    if (halves == KeyHalves::Public)
        return {};
    if (EVP_PKEY_private_check(context.get()) != 1)
        return QStringLiteral("its private key fails OpenSSL's check: ") + failureReason();
    if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
        if (const QString mismatch = rsaMismatch(key); !mismatch.isEmpty())
            return QStringLiteral("its private key fails the check: ") + mismatch;
    } else if (EVP_PKEY_pairwise_check(context.get()) != 1) {
        return QStringLiteral("its private key does not match its public key: ") + failureReason();
    }
    return {};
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
    if (!keyRefusal(key, KeyHalves::Public).isEmpty())
        return {};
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
    if (const QString why = keyRefusal(contents.key.get(), KeyHalves::Both); !why.isEmpty())
        return refused(why);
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
