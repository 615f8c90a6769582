#pragma once

#include "controller/IPreExtractMiddleware.h"
#include "controller/ITrustedSourcesProxy.h"

namespace Core::PKM {

/// Makes sure the package's source is trusted, asking the administrator when the operation allows
/// prompts and the source is new. A refusal is the trusted-sources service's, unchanged.
class TrustPackageSource final : public IPreExtractMiddleware {
public:
    explicit TrustPackageSource(ITrustedSourcesProxy &trustedSources);

    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;

private:
    ITrustedSourcesProxy &m_trustedSources;
};

} // namespace Core::PKM
