#pragma once

#include "package/Package.h"

#include <memory>

namespace Core::PKM {

/// A step after an upgrade completed. Never throws: it logs its own failures.
class IPostUpgradeMiddleware {
public:
    virtual ~IPostUpgradeMiddleware() = default;

    virtual void run(const std::shared_ptr<Package> &package) = 0;
};

} // namespace Core::PKM
