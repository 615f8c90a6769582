#pragma once

#include "database/PackageRecord.h"
#include "package/Parameters.h"

namespace Core::PKM {

/// A step after a package was removed from the database, given the record it had just before.
/// Never throws: it logs its own failures.
class IPostRemoveMiddleware {
public:
    virtual ~IPostRemoveMiddleware() = default;

    virtual void run(const PackageRecord &record, const Parameters &parameters) = 0;
};

} // namespace Core::PKM
