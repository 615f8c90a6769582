#pragma once

#include "controller/Controller.h"
#include "controller/IPreExtractMiddleware.h"

namespace Core::PKM {

/// Keeps the exclusive profiles ("antivirus", "mdm") to one installed RPM package each; the
/// package that holds one may still be upgraded.
class CheckUniqueProfiles final : public IPreExtractMiddleware {
public:
    /// The controller must outlive the step.
    explicit CheckUniqueProfiles(Controller &controller);

    void run(const std::shared_ptr<Package> &package, const Parameters &parameters) override;

private:
    Controller &m_controller;
};

} // namespace Core::PKM
