#pragma once

#include "package/PackageSource.h"

#include <boost/signals2/signal.hpp>
#include <string>

namespace Core::PKM {

/// The package manager's view of the trusted-sources service: the steps of package operations
/// trust sources and bind packages through it, and the operations controller learns from it which
/// sources were removed.
class ITrustedSourcesProxy {
public:
    virtual ~ITrustedSourcesProxy() = default;

    virtual void addSource(const PackageSource &source, bool showPrompt) = 0;
    virtual void bindPackageToSource(const std::string &packageId, const std::string &keyId) = 0;
    virtual void unbindPackageFromSource(const std::string &packageId) = 0;
    virtual bool missingSourceAllowed() = 0;
    virtual bool webPwaSourceAllowed() = 0;

    /// One emission per removed source, with the ids of the packages that were bound to it.
    boost::signals2::signal<void(const PackageSource &)> sourceRemoved;
};

} // namespace Core::PKM
