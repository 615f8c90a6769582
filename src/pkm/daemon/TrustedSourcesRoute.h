#pragma once

#include "controller/ITrustedSourcesProxy.h"

#include <atomic>

namespace Daemon {

/// The trusted-sources service as the package steps reach it: in-process until the daemon serves
/// its bus, since a request over the bus before then would wait for the daemon itself (the
/// recovery at start reverts steps); over the bus from then on, so that the steps' requests pass
/// the trusted-sources object's worker like everyone else's. Removed sources are announced by the
/// bus client itself, not here.
class TrustedSourcesRoute final : public Core::PKM::ITrustedSourcesProxy {
public:
    /// Both must outlive the route.
    TrustedSourcesRoute(Core::PKM::ITrustedSourcesProxy &inProcess, Core::PKM::ITrustedSourcesProxy &overTheBus);

    /// Sends every later request over the bus.
    void serve() { m_serving = true; }

    void addSource(const Core::PKM::PackageSource &source, bool showPrompt) override;
    void bindPackageToSource(const std::string &packageId, const std::string &keyId) override;
    void unbindPackageFromSource(const std::string &packageId) override;
    bool missingSourceAllowed() override;
    bool webPwaSourceAllowed() override;

private:
    Core::PKM::ITrustedSourcesProxy &current() const { return m_serving ? m_overTheBus : m_inProcess; }

    Core::PKM::ITrustedSourcesProxy &m_inProcess;
    Core::PKM::ITrustedSourcesProxy &m_overTheBus;
    std::atomic<bool> m_serving{false};
};

} // namespace Daemon
