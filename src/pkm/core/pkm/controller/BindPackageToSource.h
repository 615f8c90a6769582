#pragma once

#include "controller/IPreInstallMiddleware.h"
#include "controller/ITrustedSourcesProxy.h"

namespace Core::PKM {

/// Binds the package to its source (or pseudo-source) in the trusted-sources store, so that
/// removing the source later removes the package too.
class BindPackageToSource final : public IPreInstallMiddleware {
public:
    explicit BindPackageToSource(ITrustedSourcesProxy &trustedSources);

    /// A refusal is the trusted-sources service's, unchanged.
    void run(const std::shared_ptr<Package> &package, const ExtractedPackage &extractedPackage,
             const Parameters &parameters) override;
    void revert(const std::string &packageId) override;

private:
    ITrustedSourcesProxy &m_trustedSources;
};

} // namespace Core::PKM
