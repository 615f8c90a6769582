#pragma once

#include "database/PackageRecord.h"

#include <string>

namespace Core::PKM {

/// A step after a version was stored and made current. Never throws: it logs its own failures.
class IPostDeployMiddleware {
public:
    virtual ~IPostDeployMiddleware() = default;

    virtual void run(const PackageRecord &record) = 0;
    /// Never throws, and is harmless for a package that run() never reached or was already undone.
    virtual void revert(const std::string &packageId) = 0;
};

} // namespace Core::PKM
