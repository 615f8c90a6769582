#pragma once

#include "controller/IDeveloperModeProxy.h"
#include "controller/IPostRemoveMiddleware.h"

namespace Core::PKM {

/// After a removal, deletes the application's data in every user's home and in the system's
/// shared areas, unless the operation asked to keep user data while developer mode is on. The
/// deletion follows no symbolic link below a home or shared area, so whoever owns one cannot
/// redirect it. Failures are logged and skipped.
class RemovePackageSpecificDirectories final : public IPostRemoveMiddleware {
public:
    /// The proxy must outlive the step.
    explicit RemovePackageSpecificDirectories(IDeveloperModeProxy &developerMode);

    void run(const PackageRecord &record, const Parameters &parameters) override;

private:
    IDeveloperModeProxy &m_developerMode;
};

} // namespace Core::PKM
