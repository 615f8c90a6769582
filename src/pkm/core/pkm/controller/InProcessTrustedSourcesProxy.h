#pragma once

#include "controller/ITrustedSourcesProxy.h"
#include "trustedsources/Controller.h"

#include <boost/signals2/connection.hpp>

namespace Core::PKM {

/// The trusted-sources service reached by a direct call of its controller, with the same rules,
/// signals and error codes as over the bus. For package operations that run before the daemon
/// serves its own bus object, such as the recovery at start, which would otherwise wait for
/// themselves. Subscribers of `sourceRemoved` run on the thread that removed the source, which
/// may be the daemon's bus thread; they must not wait for an answer over the bus there.
class InProcessTrustedSourcesProxy final : public ITrustedSourcesProxy {
public:
    /// The controller must outlive the proxy.
    explicit InProcessTrustedSourcesProxy(TrustedSources::Controller &controller);

    void addSource(const PackageSource &source, bool showPrompt) override;
    void bindPackageToSource(const std::string &packageId, const std::string &keyId) override;
    void unbindPackageFromSource(const std::string &packageId) override;
    bool missingSourceAllowed() override;
    bool webPwaSourceAllowed() override;

private:
    TrustedSources::Controller &m_controller;
    boost::signals2::scoped_connection m_removals;
};

} // namespace Core::PKM
