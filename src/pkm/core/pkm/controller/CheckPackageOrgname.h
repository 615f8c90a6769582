#pragma once

#include "controller/IPreExtractMiddleware.h"

#include <string>

namespace Core::PKM {

/// Keeps the maker's organisation name "ru.zyl" for the maker's own applications: those signed
/// with the system applications' developer key or with a "systemapp" developer certificate.
class CheckPackageOrgname final : public IPreExtractMiddleware {
public:
    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;

    /// "PKM_SYSTEM_APPS_DEV_KEY_ID" when set, even to an empty value, else the built-in key id.
    static std::string systemAppsDeveloperKeyId();
};

} // namespace Core::PKM
