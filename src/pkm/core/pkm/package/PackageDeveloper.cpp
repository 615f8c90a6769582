/*
 * Fills the developer's facts either from values given directly or from the developer's CMS among
 * a package's signatures, where a missing certificate ends construction with an exception.
 */
#include "package/PackageDeveloper.h"

#include "foundation/Error.h"

#include <PackageSignatures/Group.h>

namespace Core::PKM {
namespace {

PackageSignatures::Certificate certificateOf(const std::optional<PackageSignatures::Cms> &cms)
{
    // The optional is tested first, since asking an empty one for its certificate would be
    // undefined.
    if (!cms || !cms->certificate())
        throw Common::Error(Common::ErrorCode::MissingDeveloperSignature, "Package doesn't have developer signature");
    return *cms->certificate();
}

} // namespace

PackageDeveloper::PackageDeveloper(std::string keyId, std::string subgroup, std::vector<std::string> prevKeyIds)
    : m_keyId(std::move(keyId))
    , m_subgroup(std::move(subgroup))
    , m_prevKeyIds(std::move(prevKeyIds))
{
}

PackageDeveloper::PackageDeveloper(const std::vector<PackageSignatures::Cms> &signatures)
{
    const auto cms = PackageSignatures::developerCmsFromVector(signatures);
    // Throws when cms is empty, so the line below may dereference it unchecked.
    const auto certificate = certificateOf(cms);
    m_prevKeyIds = cms->rotationChain().previousKeyids();
    m_subgroup = PackageSignatures::subgroupToString(certificate.subgroup());
    m_keyId = certificate.keyId();
}

} // namespace Core::PKM
