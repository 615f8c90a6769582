#pragma once

#include "package/Package.h"
#include "package/Parameters.h"

#include <memory>

namespace Core::PKM {

/// A check of a package before it is extracted. It accepts the package by returning and refuses
/// it by throwing Common::Error, whose code and message become the operation's failure.
class IPreExtractMiddleware {
public:
    virtual ~IPreExtractMiddleware() = default;

    virtual void run(const std::shared_ptr<Package> &package, const Parameters &parameters) = 0;
};

} // namespace Core::PKM
