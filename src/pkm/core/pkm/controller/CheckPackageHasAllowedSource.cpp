#include "controller/CheckPackageHasAllowedSource.h"

namespace Core::PKM {

CheckPackageHasAllowedSource::CheckPackageHasAllowedSource(ITrustedSourcesProxy &trustedSources)
    : m_trustedSources(trustedSources)
{
}

void CheckPackageHasAllowedSource::run(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    if (isAllowedWithoutPrompt(package->source()))
        return;
    // Whether asking for a pseudo-source switches its policy flag on or is refused is the
    // trusted-sources service's decision.
    m_trustedSources.addSource(package->source(), parameters.showPrompt());
}

bool CheckPackageHasAllowedSource::isAllowedWithoutPrompt(const PackageSource &source) const
{
    if (source.keyId() == NoSourceKeyId)
        return m_trustedSources.missingSourceAllowed();
    if (source.keyId() == WebPwaSourceKeyId)
        return m_trustedSources.webPwaSourceAllowed();
    return true;
}

} // namespace Core::PKM
