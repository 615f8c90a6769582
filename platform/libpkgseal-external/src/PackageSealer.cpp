/*
 * Seals an RPM by signing manifests over its signed part and storing them as CMSes in signature
 * tags. The setters only gather keys and options; seal reads the package, hashes the signed part
 * once, builds and signs the manifests, and writes the output last. Rotation links, file
 * signatures and trustlet signatures go into the developer manifest alone, while the source
 * manifest adds just its role to the same digest. seal changes no settings, so one sealer can
 * serve several packages.
 */
#include "PackageSignatures/PackageSealer.h"

#include "Hex.h"
#include "ImaSignature.h"
#include "OpenSsl.h"
#include "PackageSignatures/Error.h"
#include "RpmFile.h"
#include "SealManifest.h"

namespace PackageSignatures {

namespace {

Bytes signManifest(const SigningKey &key, const SealManifest &manifest)
{
    const std::string text = manifest.serialize();
    const Bytes content(text.begin(), text.end());
    constexpr unsigned int flags = CMS_BINARY | CMS_NOSMIMECAP;
    // The BIO reads content in place, so content must live until CMS_final is done.
    OpenSsl::BioPtr in = OpenSsl::readOnlyBio(content);
    // CMS_PARTIAL puts off the signing, so a signer with SHA-256 can be added before CMS_final
    // hashes the manifest. Without CMS_DETACHED the manifest is embedded, and without CMS_NOCERTS
    // the signer's certificate is included; Cms::fromDer and Cms::verify need both.
    OpenSsl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
    if (!cms || !CMS_add1_signer(cms.get(), key.certificate().x509(), key.privateKey(), EVP_sha256(), flags) ||
        CMS_final(cms.get(), in.get(), nullptr, flags) != 1)
        throw Error(OpenSsl::lastError("Couldn't make the package CMS"));
    // The first call only measures. The second writes the bytes and advances the pointer it is
    // given, hence the separate cursor.
    const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (length <= 0)
        throw Error(OpenSsl::lastError("Couldn't encode the package CMS"));
    Bytes der(static_cast<std::size_t>(length));
    unsigned char *cursor = der.data();
    i2d_CMS_ContentInfo(cms.get(), &cursor);
    return der;
}

// An unknown path throws, which stops seal before it writes the output.
std::size_t indexOf(const std::vector<RpmFile::FileEntry> &files, const std::string &path)
{
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].path == path)
            return i;
    throw Error("The package has no file " + path);
}

} // namespace

PackageSealer::PackageSealer(SigningKey developer)
    : m_developer(std::move(developer))
{
}

PackageSealer &PackageSealer::setSource(SigningKey source)
{
    m_source = std::move(source);
    return *this;
}

// Keys must be added oldest first, since each one endorses the key added after it.
PackageSealer &PackageSealer::addPreviousKey(SigningKey previous)
{
    m_previous.push_back(std::move(previous));
    return *this;
}

PackageSealer &PackageSealer::setSignFiles(bool signFiles)
{
    m_signFiles = signFiles;
    return *this;
}

// A second signature for the same path replaces the first. Whether the package has the path is
// tested only in seal.
PackageSealer &PackageSealer::setTrustletSignature(const std::string &payloadPath, Bytes signature)
{
    m_trustlets[payloadPath] = std::move(signature);
    return *this;
}

void PackageSealer::seal(const std::string &input, const std::string &output) const
{
    const RpmFile file = RpmFile::read(input);
    const Bytes digest = RpmFile::signedPartDigest(input, file.signedPartOffset());

    SealManifest developer;
    developer.signedPartDigest = digest;
    std::vector<RotationChain::Link> links;
    // Each key signs the DER of the next certificate. With previous keys A and B and developer key
    // C, A signs B's certificate and B signs C's, the order RotationChain::verify walks.
    for (std::size_t i = 0; i < m_previous.size(); ++i) {
        const Certificate &next =
            i + 1 < m_previous.size() ? m_previous[i + 1].certificate() : m_developer.certificate();
        links.push_back({m_previous[i].certificate(), m_previous[i].sign(next.toDer())});
    }
    developer.rotationChain = RotationChain(std::move(links));

    if (m_signFiles || !m_trustlets.empty()) {
        const auto files = file.files();
        if (m_signFiles) {
            const std::string digestName = file.fileDigestName();
            // Entries without a digest, such as directories, get no signature but still count, so
            // i stays the position in the package's file list. The digest is hex text and is
            // decoded to raw bytes before signing.
            for (std::size_t i = 0; i < files.size(); ++i)
                if (!files[i].digest.empty())
                    developer.fileSignatures[i] = imaSignature(m_developer, Hex::decode(files[i].digest), digestName);
        }
        for (const auto &[path, signature] : m_trustlets)
            developer.trustletSignatures[indexOf(files, path)] = signature;
    }

    std::map<std::uint32_t, std::optional<Bytes>> tags{
        {SignatureTags::developerCms, signManifest(m_developer, developer)},
        {SignatureTags::sourceCms, std::nullopt},
    };
    if (m_source) {
        // The role decides which certificate group Cms::verify demands, and
        // FileWithCmses::fromPath rejects a CMS whose role doesn't fit its tag.
        SealManifest source;
        source.role = CmsRole::Source;
        source.signedPartDigest = digest;
        tags[SignatureTags::sourceCms] = signManifest(*m_source, source);
    }
    file.write(output, tags);
}

} // namespace PackageSignatures
