/*
 * Collects the CMSes from an RPM's signature tags and checks them against one digest of the signed
 * part. fromPath only reads and decodes, returning null when that throws Error or a role doesn't
 * fit its tag. The signatures are checked by verifyCmses, which hashes the file or takes a digest
 * computed while it was streamed.
 */
#include "PackageSignatures/FileWithCmses.h"

#include "PackageSignatures/Error.h"
#include "RpmFile.h"

#include <algorithm>
#include <utility>

namespace PackageSignatures {

FileWithCmses::FileWithCmses(std::string path, std::uint64_t signedPartOffset, std::vector<Cms> cmses)
    : m_path(std::move(path))
    , m_signedPartOffset(signedPartOffset)
    , m_cmses(std::move(cmses))
{
}

std::unique_ptr<FileWithCmses> FileWithCmses::fromPath(const std::string &path)
{
    static constexpr std::pair<std::uint32_t, CmsRole> carriers[] = {
        {SignatureTags::developerCms, CmsRole::Developer},
        {SignatureTags::sourceCms, CmsRole::Source},
    };
    try {
        const RpmFile file = RpmFile::read(path);
        std::vector<Cms> cmses;
        for (const auto &[tag, role] : carriers) {
            const auto der = file.signatureTag(tag);
            // A missing tag is no error: a package with neither CMS still gives an object, which
            // verifyCmses then rejects.
            if (!der)
                continue;
            Cms cms = Cms::fromDer(*der);
            // A CMS in the other role's place was moved there by someone other than its signer.
            if (cms.role() != role)
                return nullptr;
            cmses.push_back(std::move(cms));
        }
        return std::unique_ptr<FileWithCmses>(new FileWithCmses(path, file.signedPartOffset(), std::move(cmses)));
    } catch (const Error &) {
        return nullptr;
    }
}

bool FileWithCmses::verifyCmses(const std::string &caPath) const
{
    // all_of is true for an empty list, so without this test an unsigned package would pass.
    if (m_cmses.empty())
        return false;
    Bytes digest;
    try {
        digest = RpmFile::signedPartDigest(m_path, m_signedPartOffset);
    } catch (const Error &) {
        return false;
    }
    return verifyDigest(caPath, digest);
}

bool FileWithCmses::verifyCmses(const std::string &caPath, const SignedPartDigest::Value &streamed) const
{
    // A digest started at another offset covers other bytes and says nothing about this package,
    // so the file is hashed again.
    if (streamed.offset != m_signedPartOffset)
        return verifyCmses(caPath);
    return !m_cmses.empty() && verifyDigest(caPath, streamed.digest);
}

bool FileWithCmses::verifyDigest(const std::string &caPath, const Bytes &digest) const
{
    // One failing CMS fails the package, so a good developer CMS doesn't make up for a bad source
    // CMS.
    return std::all_of(m_cmses.begin(), m_cmses.end(), [&](const Cms &cms) { return cms.verify(caPath, digest); });
}

} // namespace PackageSignatures
