#pragma once

#include "controller/IPreExtractMiddleware.h"

namespace Core::PKM {

/// Refuses packages whose developer certificate carries a subgroup that may not be installed
/// through the package manager at all.
class CheckPackageHasAllowedSubgroup final : public IPreExtractMiddleware {
public:
    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;
};

} // namespace Core::PKM
