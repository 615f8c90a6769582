#pragma once

#include "controller/BusConnector.h"
#include "database/IGlimmarkProxy.h"

namespace Core::PKM {

/// The launcher model "org.tuvomobile.glimmark" in the current user's session, called by its name, so
/// that a home screen started or restarted meanwhile is found; a failure is logged, never raised.
class GlimmarkProxy : public IGlimmarkProxy {
public:
    /// The connector lends a connection to the current user's session bus.
    explicit GlimmarkProxy(BusConnector sessionBus);

    void updatingStarted(const std::string &packageId) override;
    void updatingFinished(const std::string &packageId) override;

private:
    template <typename Call>
    void callLauncherModel(const Call &call, const std::string &failure) const noexcept;

    BusConnector m_sessionBus;
};

} // namespace Core::PKM
