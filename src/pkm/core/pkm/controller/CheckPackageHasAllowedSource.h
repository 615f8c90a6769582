#pragma once

#include "controller/IPreExtractMiddleware.h"
#include "controller/ITrustedSourcesProxy.h"

namespace Core::PKM {

/// Lets a package without a source, or a web application, through only while the administrator's
/// policy allows such packages, or once the trusted-sources service has agreed to allow them. A
/// package with a real source is left to TrustPackageSource.
class CheckPackageHasAllowedSource final : public IPreExtractMiddleware {
public:
    explicit CheckPackageHasAllowedSource(ITrustedSourcesProxy &trustedSources);

    /// Refusals are the trusted-sources service's, unchanged.
    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;

private:
    bool isAllowedWithoutPrompt(const PackageSource &source) const;

    ITrustedSourcesProxy &m_trustedSources;
};

} // namespace Core::PKM
