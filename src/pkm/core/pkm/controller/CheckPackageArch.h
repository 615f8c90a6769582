#pragma once

#include "controller/IPreExtractMiddleware.h"

namespace Core::PKM {

/// Refuses a package built for another architecture than the device's; "noarch" fits every device.
class CheckPackageArch final : public IPreExtractMiddleware {
public:
    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;
};

} // namespace Core::PKM
