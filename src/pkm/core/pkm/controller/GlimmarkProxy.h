#pragma once

#include "controller/SessionBusConnector.h"
#include "database/IGlimmarkProxy.h"

namespace Core::PKM {

/// The launcher model "org.tuvomobile.glimmark" in the current user's session. Every call makes its
/// own connection, so that a home screen started or restarted meanwhile is found; a failure is
/// logged, never raised.
class GlimmarkProxy : public IGlimmarkProxy {
public:
    explicit GlimmarkProxy(SessionBusConnector connectToSessionBus);

    void updatingStarted(const std::string &packageId) override;
    void updatingFinished(const std::string &packageId) override;

private:
    template <typename Call>
    void callLauncherModel(const Call &call, const std::string &failure) const noexcept;

    SessionBusConnector m_connectToSessionBus;
};

} // namespace Core::PKM
