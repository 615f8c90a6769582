#pragma once

#include "controller/IPreExtractMiddleware.h"

namespace Core::PKM {

/// Refuses RPM packages signed with the platform's own developer certificate: system packages come
/// with the system image, never through the package manager.
class CheckPackageNonSystem final : public IPreExtractMiddleware {
public:
    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;
};

} // namespace Core::PKM
