/*
 * Pre-extract step that submits the package's source to the trusted-sources proxy, whose
 * exceptions pass through to the caller.
 */
#include "controller/TrustPackageSource.h"

namespace Core::PKM {

TrustPackageSource::TrustPackageSource(ITrustedSourcesProxy &trustedSources)
    : m_trustedSources(trustedSources)
{
}

void TrustPackageSource::run(const std::shared_ptr<Package> &package, const Parameters &parameters)
{
    m_trustedSources.addSource(package->source(), parameters.showPrompt());
}

} // namespace Core::PKM
