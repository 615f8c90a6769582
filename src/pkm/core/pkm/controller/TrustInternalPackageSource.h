#pragma once

#include "controller/IPreInstallMiddleware.h"
#include "controller/ITrustedSourcesProxy.h"

#include <filesystem>

namespace Core::PKM {

/// Trusts the source certificate that a package brings along as "trusted-sources/<id>.pem", when
/// the package-signature authority issued it as a source certificate. A package never fails for
/// that certificate's content: a certificate that cannot be trusted only leaves a warning. A
/// source trusted here stays trusted after a rollback or a removal.
class TrustInternalPackageSource final : public IPreInstallMiddleware {
public:
    explicit TrustInternalPackageSource(ITrustedSourcesProxy &trustedSources);

    /// Throws Common::Error Filesystem only when the certificate file is there but cannot be read.
    void run(const std::shared_ptr<Package> &package, const ExtractedPackage &extractedPackage,
             const Parameters &parameters) override;
    void revert(const std::string &packageId) override;

private:
    void trust(const std::filesystem::path &certificateFile, bool showPrompt);

    ITrustedSourcesProxy &m_trustedSources;
};

} // namespace Core::PKM
