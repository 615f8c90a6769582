#pragma once

#include "controller/Controller.h"
#include "controller/IPostRemoveMiddleware.h"

namespace Core::PKM {

/// Web applications run in the browser, so they go with it: removing the browser removes every
/// installed web application, each a whole removal of its own. Failures are logged and skipped.
class RemovePwaPackages final : public IPostRemoveMiddleware {
public:
    /// The controller must outlive the step.
    explicit RemovePwaPackages(Controller &controller);

    void run(const PackageRecord &record, const Parameters &parameters) override;

private:
    Controller &m_controller;
};

} // namespace Core::PKM
