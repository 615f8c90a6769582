#pragma once

#include "package/ExtractedPackage.h"
#include "package/Package.h"
#include "package/Parameters.h"

#include <memory>
#include <string>

namespace Core::PKM {

/// A step on an extracted package before it is stored in the database; a Common::Error aborts the
/// operation.
class IPreInstallMiddleware {
public:
    virtual ~IPreInstallMiddleware() = default;

    virtual void run(const std::shared_ptr<Package> &package, const ExtractedPackage &extractedPackage,
                     const Parameters &parameters) = 0;
    /// Never throws, and is harmless for a package that run() never reached, stopped half-way or
    /// was already undone: whole lists are reverted.
    virtual void revert(const std::string &packageId) = 0;
};

} // namespace Core::PKM
