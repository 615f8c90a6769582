/*
 * Takes the source's facts from given values or from a package's signatures; bound packages come
 * only with the former and stay empty with the latter.
 */
#include "package/PackageSource.h"

namespace Core::PKM {

PackageSource::PackageSource(std::string keyId, std::string subject, std::vector<std::string> boundPackages)
    : m_keyId(std::move(keyId))
    , m_subject(std::move(subject))
    , m_boundPackages(std::move(boundPackages))
{
}

PackageSource::PackageSource(const std::vector<PackageSignatures::Cms> &signatures)
    : m_keyId(NoSourceKeyId)
{
    const auto cms = PackageSignatures::clientCmsFromVector(signatures);
    // Returning here keeps the pseudo-source id from the initializer list.
    if (!cms || !cms->certificate())
        return;
    m_keyId = cms->certificate()->keyId();
    m_subject = cms->certificate()->subject();
}

} // namespace Core::PKM
