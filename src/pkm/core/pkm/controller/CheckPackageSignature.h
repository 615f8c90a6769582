#pragma once

#include "controller/IPreExtractMiddleware.h"

namespace Core::PKM {

/// Asks the package-signature database whether an RPM package's signatures may take the place of
/// what is recorded for its id: a package needs a developer signature, and its developer may
/// change keys only through a rotation that the earlier key endorsed.
class CheckPackageSignature final : public IPreExtractMiddleware {
public:
    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;
};

} // namespace Core::PKM
