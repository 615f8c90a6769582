#pragma once

#include "package/PackageSource.h"

#include <boost/signals2/signal.hpp>
#include <string>

namespace Core::PKM {

/// The trusted-sources service as package operations use it. Refusals and failures are
/// Common::Error with a package-manager code: PackagesWithoutSourceNotAllowed,
/// SourceRejectedByAdministrator, UserNotAuthorizedToManageTrustedSources, SourceNotAllowed, or
/// Internal for everything else.
class ITrustedSourcesProxy {
public:
    virtual ~ITrustedSourcesProxy() = default;

    /// Returns once the source is trusted, after an administrator's confirmation when `showPrompt`
    /// is set and the service asks for one. The source's bound packages are never sent.
    virtual void addSource(const PackageSource &source, bool showPrompt) = 0;
    virtual void bindPackageToSource(const std::string &packageId, const std::string &keyId) = 0;
    /// A package that is not bound is no failure.
    virtual void unbindPackageFromSource(const std::string &packageId) = 0;
    virtual bool missingSourceAllowed() = 0;
    virtual bool webPwaSourceAllowed() = 0;

    /// A source was removed; it carries the ids of the packages that were bound to it, which are
    /// to be removed from the device.
    boost::signals2::signal<void(const PackageSource &)> sourceRemoved;
};

} // namespace Core::PKM
