#pragma once

#include "controller/ITrustedSourcesProxy.h"
#include "trustedsources/SourceWireForm.h"

#include <chrono>
#include <ru.zyl.PKM.TrustedSources_proxy.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Core::PKM {

/// Client of the package manager's own trusted-sources object "/ru/zyl/PKM/TrustedSources" of
/// "ru.zyl.PKM", so that package operations pass the same rules, prompts and signals as any other
/// caller. It keeps a system-bus connection of its own, whose event-loop thread delivers
/// "SourceRemoved" as `sourceRemoved`. Calls block the calling thread until the reply.
class TrustedSourcesProxy final : public ITrustedSourcesProxy,
                                  public sdbus::ProxyInterfaces<ru::zyl::PKM::TrustedSources_proxy> {
public:
    /// `addSourceTimeout` must outlast the service's wait for an administrator's answer. Throws the
    /// bus library's error when the system bus cannot be reached.
    explicit TrustedSourcesProxy(std::chrono::microseconds addSourceTimeout = std::chrono::seconds(70));
    TrustedSourcesProxy(const TrustedSourcesProxy &) = delete;
    TrustedSourcesProxy &operator=(const TrustedSourcesProxy &) = delete;
    ~TrustedSourcesProxy() override;

    void addSource(const PackageSource &source, bool showPrompt) override;
    void bindPackageToSource(const std::string &packageId, const std::string &keyId) override;
    void unbindPackageFromSource(const std::string &packageId) override;
    bool missingSourceAllowed() override;
    bool webPwaSourceAllowed() override;

    /// The unique bus name of the proxy's connection, as the daemon's object sees its requests come.
    std::string uniqueName() const { return getProxy().getConnection().getUniqueName(); }

private:
    void onSourceRemoved(const TrustedSources::WireSource &source) override;
    void onSourceAdded(const TrustedSources::WireSource &) override {}
    void onSourceChanged(const TrustedSources::WireSource &) override {}

    std::chrono::microseconds m_addSourceTimeout;
};

} // namespace Core::PKM
