/*
 * Decodes a DER signed-data CMS once to read its manifest and find its signer's certificate, then
 * keeps the DER and those parts in shared Data. The getters read that data as it stands, before a
 * signature has been checked. verify decodes the DER again and ties the pieces together:
 * certificate group and CA chain, digest algorithm, CMS signature, rotation chain and the digest
 * of the signed part. Code that acts on the getters' answers for an unknown package has to call
 * verify first.
 */
#include "PackageSignatures/Cms.h"

#include "OpenSsl.h"
#include "PackageSignatures/Error.h"
#include "SealManifest.h"

#include <openssl/err.h>
#include <openssl/objects.h>

namespace PackageSignatures {

// Filled in fromDer and held as const from then on, so copies of a Cms can share it. certificate
// is null when the CMS doesn't include its signer's certificate.
struct Cms::Data {
    Bytes der;
    SealManifest manifest;
    std::shared_ptr<Certificate> certificate;
};

namespace {

/// A signed-data CMS decoded from DER. Each use decodes its own, since OpenSSL changes a CMS while
/// verifying it and copies of a Cms may be verified on different threads.
OpenSsl::CmsPtr decode(const Bytes &der)
{
    // d2i_CMS_ContentInfo moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char *cursor = der.data();
    OpenSsl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        throw Error(OpenSsl::lastError("Couldn't decode a package CMS"));
    return cms;
}

// The result belongs to cms and is valid only while cms lives. Insisting on one signer means that
// the certificate, the digest algorithm and the signature checked later concern the same signer.
CMS_SignerInfo *onlySigner(CMS_ContentInfo *cms)
{
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1)
        throw Error("A package CMS must have exactly one signer");
    return sk_CMS_SignerInfo_value(signers, 0);
}

// The view points into cms, so it must be used before cms is freed. A detached CMS has no content
// here and is refused.
std::string_view embeddedContent(CMS_ContentInfo *cms)
{
    ASN1_OCTET_STRING **content = CMS_get0_content(cms);
    if (!content || !*content)
        throw Error("A package CMS must carry its manifest");
    return {reinterpret_cast<const char *>(ASN1_STRING_get0_data(*content)),
            static_cast<std::size_t>(ASN1_STRING_length(*content))};
}

std::shared_ptr<Certificate> signerCertificate(CMS_ContentInfo *cms, CMS_SignerInfo *signer)
{
    // CMS_get1_certs returns a new stack with its own references, hence the sk_X509_pop_free
    // below. Without certificates it returns null, whose count of -1 skips the loop, and the
    // result is null.
    STACK_OF(X509) *certificates = CMS_get1_certs(cms);
    std::shared_ptr<Certificate> found;
    for (int i = 0; i < sk_X509_num(certificates) && !found; ++i) {
        X509 *candidate = sk_X509_value(certificates, i);
        if (CMS_SignerInfo_cert_cmp(signer, candidate) == 0)
            found = std::make_shared<Certificate>(Certificate::fromX509(candidate));
    }
    sk_X509_pop_free(certificates, X509_free);
    return found;
}

// Accepts SHA-256, SHA-384 and SHA-512; a signer naming SHA-1, for example, fails even if its
// signature is mathematically right.
bool strongDigest(CMS_SignerInfo *signer)
{
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
    if (!digest)
        return false;
    const int nid = OBJ_obj2nid(digest->algorithm);
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

Group groupOf(CmsRole role)
{
    return role == CmsRole::Developer ? Group::Developer : Group::Source;
}

} // namespace

Cms::Cms(std::shared_ptr<const Data> data)
    : m_data(std::move(data))
{
}

// Throws Error on a malformed CMS, a missing manifest or a signer count other than one. A missing
// signer certificate is no error here, but makes verify return false.
Cms Cms::fromDer(const Bytes &der)
{
    const OpenSsl::CmsPtr cms = decode(der);
    auto data = std::make_shared<Data>();
    data->der = der;
    data->manifest = SealManifest::parse(embeddedContent(cms.get()));
    data->certificate = signerCertificate(cms.get(), onlySigner(cms.get()));
    return Cms(std::move(data));
}

CmsRole Cms::role() const
{
    return m_data->manifest.role;
}

std::shared_ptr<Certificate> Cms::certificate() const
{
    return m_data->certificate;
}

const RotationChain &Cms::rotationChain() const
{
    return m_data->manifest.rotationChain;
}

// index is the file's position in the package's file list, as PackageSealer::seal counts it. Empty
// bytes mean that the manifest has no signature for it.
Bytes Cms::fileSignature(std::size_t index) const
{
    const auto found = m_data->manifest.fileSignatures.find(index);
    return found == m_data->manifest.fileSignatures.end() ? Bytes{} : found->second;
}

Bytes Cms::trustletSignature(std::size_t index) const
{
    const auto found = m_data->manifest.trustletSignatures.find(index);
    return found == m_data->manifest.trustletSignatures.end() ? Bytes{} : found->second;
}

const Bytes &Cms::contentDigest() const
{
    return m_data->manifest.signedPartDigest;
}

Bytes Cms::toDer() const
{
    return m_data->der;
}

bool Cms::verify(const std::string &caPath, const Bytes &signedPartDigest) const
{
    const auto &certificate = m_data->certificate;
    // The group must fit the role, so a source certificate can't vouch for a developer manifest
    // even when the CA issued it.
    if (!certificate || certificate->group() != groupOf(role()) || !certificate->verify(caPath))
        return false;
    const OpenSsl::CmsPtr cms = decode(m_data->der);
    if (!strongDigest(onlySigner(cms.get())))
        return false;
    // CMS_NO_SIGNER_CERT_VERIFY leaves out OpenSSL's own chain check, which certificate->verify
    // has already done against caPath. The null arguments make OpenSSL take the signer's
    // certificate and the content from the CMS itself.
    const bool signatureSound =
        CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    // A failed check leaves entries in the thread's error queue, which a later lastError would
    // report as its own cause.
    ERR_clear_error();
    return signatureSound && rotationChain().verify(*certificate) && contentDigest() == signedPartDigest;
}

// The first CMS of the role wins. The returned copy shares its Data with the element in cmses.
std::optional<Cms> developerCmsFromVector(const std::vector<Cms> &cmses)
{
    for (const auto &cms : cmses)
        if (cms.role() == CmsRole::Developer)
            return cms;
    return std::nullopt;
}

std::optional<Cms> clientCmsFromVector(const std::vector<Cms> &cmses)
{
    for (const auto &cms : cmses)
        if (cms.role() == CmsRole::Source)
            return cms;
    return std::nullopt;
}

} // namespace PackageSignatures
