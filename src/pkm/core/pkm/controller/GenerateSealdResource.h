#pragma once

#include "controller/IPostDeployMiddleware.h"
#include "database/IDatabasePathResolver.h"

namespace Core::PKM {

/// Writes the integrity daemon's resource file of the version that was just made current, and
/// removes it when the deployment is undone. A failure only costs the resource, never the
/// operation: it is logged as a warning.
class GenerateSealdResource final : public IPostDeployMiddleware {
public:
    /// The resolver names the current version's resource file; it must outlive the step.
    explicit GenerateSealdResource(const IDatabasePathResolver &resolver);

    void run(const PackageRecord &record) override;
    void revert(const std::string &packageId) override;

private:
    const IDatabasePathResolver &m_resolver;
};

} // namespace Core::PKM
