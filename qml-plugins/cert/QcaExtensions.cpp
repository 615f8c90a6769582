/*
 * Reads certificate fields through OpenSSL, working from the DER form that QCA hands out. The
 * certificate readers share no state: each one that needs OpenSSL parses the certificate again
 * with parse() and drops the result on return, so texts, dates and bytes are copied out first.
 * Name fields go through lastEntryOf() to find the entry and entryText() to turn it into text. The
 * functions at the end pass key store answers to a QCA event handler where the build supports
 * them, and otherwise report false.
 */
#include "QcaExtensions.h"

#include <memory>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace QcaExtensions {

namespace {

struct X509Free {
    void operator()(X509 *x509) const { X509_free(x509); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Null when the DER does not decode. Pointers got from the result with get0 functions, and its
// names and entries, belong to it and die with it.
X509Ptr parse(const QCA::Certificate &certificate)
{
    const QByteArray der = certificate.toDER();
    // d2i_X509 advances the pointer it is given, so it gets this separate one.
    auto data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

QString entryText(X509_NAME_ENTRY *entry)
{
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
    if (ASN1_STRING_type(value) == V_ASN1_INTEGER) {
        // ASN1_INTEGER_get gives -1 for a number that does not fit a long, so such a value ends as
        // empty text, as a negative one does.
        const long number = ASN1_INTEGER_get(reinterpret_cast<const ASN1_INTEGER *>(value));
        return number < 0 ? QString() : QString::number(number);
    }
    unsigned char *utf8 = nullptr;
    // Converts from whichever string type the entry has into a newly allocated buffer, which has
    // to be freed here once the text is copied.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// The last entry of the name with the object, or null.
X509_NAME_ENTRY *lastEntryOf(X509_NAME *name, const ASN1_OBJECT *object)
{
    int last = -1;
    // Each search resumes after the index it is given, hence the start at -1. With matches at 0
    // and 3, index runs 0, 3, -1 and last stays 3. A null name skips the loop and gives null.
    for (int index = -1; name && (index = X509_NAME_get_index_by_OBJ(name, object, index)) >= 0;)
        last = index;
    return last < 0 ? nullptr : X509_NAME_get_entry(name, last);
}

QString lastEntryText(X509_NAME *name, const ASN1_OBJECT *object)
{
    X509_NAME_ENTRY *entry = lastEntryOf(name, object);
    return entry ? entryText(entry) : QString();
}

// The name attribute that carries a QCA information type, or NID_undef for those QCA takes from
// elsewhere (the subject's alternative names).
int nameAttribute(int type)
{
    switch (type) {
    case QCA::CommonName:
        return NID_commonName;
    case QCA::Organization:
        return NID_organizationName;
    case QCA::OrganizationalUnit:
        return NID_organizationalUnitName;
    case QCA::Locality:
        return NID_localityName;
    case QCA::State:
        return NID_stateOrProvinceName;
    case QCA::Country:
        return NID_countryName;
    default:
        return NID_undef;
    }
}

QDateTime dateOf(const ASN1_TIME *time)
{
    struct tm parts {};
    // The null check matters: ASN1_TIME_to_tm takes a null time to mean the current time, which
    // would pass for a date of the certificate.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // struct tm counts years from 1900 and months from 0, so January 2024 arrives as 124 and 0.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

} // namespace

// Null for a type outside this list; subjectEntry relies on that to choose another source.
const char *infoTypeOid(int type)
{
    switch (type) {
    case INN:
        return "1.2.643.3.131.1.1";
    case OGRN:
        return "1.2.643.100.1";
    case SNILS:
        return "1.2.643.100.3";
    case INNLE:
        return "1.2.643.100.4";
    case OGRNIP:
        return "1.2.643.100.5";
    case IdentificationKind:
        return "1.2.643.100.114";
    default:
        return nullptr;
    }
}

QByteArray serialNumber(const QCA::Certificate &certificate)
{
    X509Ptr x509 = parse(certificate);
    if (!x509)
        return {};
    BIGNUM *number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509.get()), nullptr);
    if (!number)
        return {};
    // Holds the magnitude without DER's leading sign byte: a serial encoded as 00 80 gives the one
    // byte 80.
    QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(number);
    // Zero takes no bytes in a BIGNUM, so it is returned as one zero byte; an empty result is thus
    // left to mean failure.
    return bytes.isEmpty() ? QByteArray(1, '\0') : bytes;
}

// Takes a type from one of three sources: an entry found by dotted OID, a standard name attribute,
// or QCA's own subject information for the rest. The first two give the last matching entry when
// there are several.
QString subjectEntry(const QCA::Certificate &certificate, int type)
{
    if (certificate.isNull())
        return {};
    const char *oid = infoTypeOid(type);
    const int nid = nameAttribute(type);
    if (!oid && nid == NID_undef)
        return certificate.subjectInfo().value(QCA::CertificateInfoType(QCA::CertificateInfoTypeKnown(type)));
    X509Ptr x509 = parse(certificate);
    if (!x509)
        return {};
    if (!oid)
        return lastEntryText(X509_get_subject_name(x509.get()), OBJ_nid2obj(nid));
    // The 1 accepts the dotted form only, not names. Unlike the shared objects of OBJ_nid2obj,
    // this one is allocated and must be freed, after the search that uses it.
    ASN1_OBJECT *object = OBJ_txt2obj(oid, 1);
    if (!object)
        return {};
    const QString text = lastEntryText(X509_get_subject_name(x509.get()), object);
    ASN1_OBJECT_free(object);
    return text;
}

QString issuerCommonName(const QCA::Certificate &certificate)
{
    X509Ptr x509 = parse(certificate);
    return x509 ? lastEntryText(X509_get_issuer_name(x509.get()), OBJ_nid2obj(NID_commonName)) : QString();
}

// Repairs a name whose UTF-8 bytes were each read as a Latin-1 character: U+00D0 U+0098 becomes
// the bytes D0 98, which decode to U+0418. Plain ASCII comes out unchanged.
QString entryName(const QCA::KeyStoreEntry &entry)
{
    const QString name = entry.name();
    if (entry.type() != QCA::KeyStoreEntry::TypeCertificate && entry.type() != QCA::KeyStoreEntry::TypeKeyBundle)
        return name;
    const QByteArray bytes = name.toLatin1();
    // toLatin1 loses characters beyond Latin-1, so a name that does not survive the round trip was
    // not misread this way and is kept.
    if (QString::fromLatin1(bytes) != name)
        return name;
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are no UTF-8 come back as replacement characters.
    return text.toUtf8() == bytes ? text : name;
}

QDateTime notBefore(const QCA::Certificate &certificate)
{
    X509Ptr x509 = parse(certificate);
    return x509 ? dateOf(X509_get0_notBefore(x509.get())) : QDateTime();
}

QDateTime notAfter(const QCA::Certificate &certificate)
{
    X509Ptr x509 = parse(certificate);
    return x509 ? dateOf(X509_get0_notAfter(x509.get())) : QDateTime();
}

// QCA's answer wins; the certificate is parsed only when QCA does not know the algorithm.
int signatureAlgorithm(const QCA::Certificate &certificate)
{
    const int known = certificate.signatureAlgorithm();
    if (known != QCA::SignatureUnknown)
        return known;
    X509Ptr x509 = parse(certificate);
    if (!x509)
        return QCA::SignatureUnknown;
    switch (X509_get_signature_nid(x509.get())) {
    case NID_ecdsa_with_SHA256:
        return 11;
    case NID_ecdsa_with_SHA384:
        return 12;
    case NID_id_GostR3411_94_with_GostR3410_2001:
        return 13;
    case NID_id_tc26_signwithdigest_gost3410_2012_256:
        return 14;
    case NID_id_tc26_signwithdigest_gost3410_2012_512:
        return 15;
    default:
        return QCA::SignatureUnknown;
    }
}

// An empty result has two meanings that found separates: it is false only when the subject was
// read and has no street entry, and stays true when the certificate could not be parsed. The
// pointer must not be null.
QString streetAddress(const QCA::Certificate &certificate, bool *found)
{
    *found = true;
    X509Ptr x509 = parse(certificate);
    if (!x509 || !X509_get_subject_name(x509.get()))
        return {};
    X509_NAME_ENTRY *entry = lastEntryOf(X509_get_subject_name(x509.get()), OBJ_nid2obj(NID_streetAddress));
    if (!entry) {
        *found = false;
        return {};
    }
    return entryText(entry);
}

QString publicKeyAlgorithm(const QCA::Certificate &certificate)
{
    X509Ptr x509 = parse(certificate);
    // The key stays owned by the certificate, so it is not freed; it is null when OpenSSL cannot
    // decode it.
    EVP_PKEY *key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
    if (!key)
        return {};
    const int id = EVP_PKEY_get_base_id(key);
    switch (id) {
    case EVP_PKEY_RSA:
        return QStringLiteral("RSA");
    case EVP_PKEY_DSA:
        return QStringLiteral("DSA");
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX:
        return QStringLiteral("DH");
    case EVP_PKEY_EC:
        return QStringLiteral("Elliptic Curve");
    }
    // Other kinds of key get OpenSSL's long name for them.
    const char *name = OBJ_nid2ln(id);
    return name ? QString::fromLatin1(name) : QString();
}

#ifdef TALVOR_QCA_HAS_KEYSTORE_EVENTS
bool hasKeyStoreEvents()
{
    return true;
}

// True says that the answer was handed to the handler, not what came of it.
bool submitKeyStoreId(QCA::EventHandler &handler, int id, const QString &keyStoreId)
{
    handler.submitKeyStoreId(id, keyStoreId);
    return true;
}

bool submitKeyStoreEntryName(QCA::EventHandler &handler, int id, const QString &name)
{
    handler.submitKeyStoreEntryName(id, name);
    return true;
}
#else
bool hasKeyStoreEvents()
{
    return false;
}

// Ignores its arguments; false tells the caller that the handler got no answer.
bool submitKeyStoreId(QCA::EventHandler &, int, const QString &)
{
    return false;
}

bool submitKeyStoreEntryName(QCA::EventHandler &, int, const QString &)
{
    return false;
}
#endif

} // namespace QcaExtensions
