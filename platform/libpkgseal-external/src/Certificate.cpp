/*
 * Wraps an OpenSSL certificate and extracts its key id, subject, group and subgroup once, at
 * construction. The file and DER readers both pass through fromX509, which takes a separate
 * reference, so their temporary pointers may release their own. Decoding proves nothing about the
 * issuer: the group is only a claim until verify has checked the chain against the authority file.
 */
#include "PackageSignatures/Certificate.h"

#include "AuthorityStore.h"
#include "CertificateExtensions.h"
#include "Hex.h"
#include "OpenSsl.h"
#include "PackageSignatures/Error.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace PackageSignatures {

namespace {

std::string keyIdOf(X509 *certificate)
{
    if (const ASN1_OCTET_STRING *identifier = X509_get0_subject_key_id(certificate))
        return Hex::encode(ASN1_STRING_get0_data(identifier), ASN1_STRING_length(identifier));
    return Hex::encode(OpenSsl::publicKeyId(certificate));
}

std::string subjectOf(X509 *certificate)
{
    OpenSsl::BioPtr bio(BIO_new(BIO_s_mem()));
    // Without the cleared flag, bytes above 127 would be escaped: "é" would come out as "\C3\A9"
    // and not as UTF-8.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    const Bytes text = OpenSsl::bioContent(bio.get());
    return std::string(text.begin(), text.end());
}

/// The INTEGER of one of our extensions; 0 when the certificate lacks it or it holds no integer.
int integerExtension(X509 *certificate, const char *oid)
{
    ASN1_OBJECT *object = OBJ_txt2obj(oid, 1);
    const int position = X509_get_ext_by_OBJ(certificate, object, -1);
    ASN1_OBJECT_free(object);
    if (position < 0)
        return 0;
    // The extension's octet string wraps another DER value, which is decoded here: the bytes 02 01
    // 09 give 9.
    const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(X509_get_ext(certificate, position));
    const unsigned char *cursor = ASN1_STRING_get0_data(data);
    ASN1_INTEGER *integer = d2i_ASN1_INTEGER(nullptr, &cursor, ASN1_STRING_length(data));
    if (!integer)
        return 0;
    std::int64_t value = 0;
    const bool ok = ASN1_INTEGER_get_int64(&value, integer) == 1;
    ASN1_INTEGER_free(integer);
    // The bounds keep the cast from truncating: 65535 is returned as it is, while 65536 and -1
    // count as 0.
    return ok && value >= 0 && value <= 0xffff ? static_cast<int>(value) : 0;
}

} // namespace

// The other members read from m_x509, so it must stay declared first. A group number without an
// enumerator, such as 2, is kept and equals none of the named groups.
Certificate::Certificate(std::shared_ptr<x509_st> certificate)
    : m_x509(std::move(certificate))
    , m_keyId(keyIdOf(m_x509.get()))
    , m_subject(subjectOf(m_x509.get()))
    , m_subgroup(integerExtension(m_x509.get(), CertificateExtensions::subgroupOid))
    , m_group(static_cast<Group>(integerExtension(m_x509.get(), CertificateExtensions::groupOid)))
{
}

Certificate Certificate::readCertificateFromFile(const std::string &path)
{
    OpenSsl::BioPtr bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio)
        throw Error(OpenSsl::lastError("Couldn't open certificate file " + path));
    OpenSsl::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // The PEM attempt has consumed input, so the file is rewound before trying DER. A file BIO
    // reports a successful reset as 0, unlike most other BIOs.
    if (!certificate && BIO_reset(bio.get()) == 0)
        certificate.reset(d2i_X509_bio(bio.get(), nullptr));
    if (!certificate)
        throw Error(OpenSsl::lastError("Couldn't read certificate from " + path));
    return fromX509(certificate.get());
}

Certificate Certificate::fromDer(const std::uint8_t *data, std::size_t length)
{
    const unsigned char *cursor = data;
    OpenSsl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    if (!certificate)
        throw Error(OpenSsl::lastError("Couldn't decode DER certificate"));
    // Decoding moves the cursor just past the certificate; an 800-byte certificate in an 801-byte
    // buffer stops one short and is refused.
    if (cursor != data + length)
        throw Error("Couldn't decode DER certificate: trailing bytes after the certificate");
    return fromX509(certificate.get());
}

Certificate Certificate::fromX509(x509_st *certificate)
{
    return Certificate(OpenSsl::share(certificate));
}

bool Certificate::isSystemDeveloperCertificate() const
{
    return m_group == Group::Developer && m_subgroup == static_cast<int>(Subgroup::System);
}

bool Certificate::verify(const std::string &caPath) const
{
    const std::shared_ptr<X509_STORE> store = AuthorityStore::of(caPath);
    OpenSsl::X509StoreCtxPtr context(X509_STORE_CTX_new());
    // No intermediate certificates are passed in, so every issuer in the chain has to come from
    // the authority file. A missing store means false, not an exception.
    const bool verified = store && context &&
                          X509_STORE_CTX_init(context.get(), store.get(), m_x509.get(), nullptr) == 1 &&
                          X509_verify_cert(context.get()) == 1;
    ERR_clear_error();
    return verified;
}

Bytes Certificate::toDer() const
{
    // The first call only measures. The second advances the pointer it is given, hence the
    // separate cursor.
    const int length = i2d_X509(m_x509.get(), nullptr);
    if (length <= 0)
        return {};
    Bytes der(static_cast<std::size_t>(length));
    unsigned char *cursor = der.data();
    i2d_X509(m_x509.get(), &cursor);
    return der;
}

bool Certificate::operator==(const Certificate &other) const
{
    // Compares whole certificates: one reissued for the same key is unequal although the key id
    // may match.
    return X509_cmp(m_x509.get(), other.m_x509.get()) == 0;
}

} // namespace PackageSignatures
