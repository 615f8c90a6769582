#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.Launchwright.SystemControl1_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The runtime manager's system control object: every call answers as scripted (a delay stands for an
/// application that is still running) and is recorded.
class SystemControlService final : public sdbus::AdaptorInterfaces<ru::zyl::Launchwright::SystemControl1_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.Launchwright";
    static constexpr const char *ObjectPath = "/ru/zyl/Launchwright/SystemControl1";

    explicit SystemControlService(const StandIn::Host &host);
    ~SystemControlService();

private:
    void PreventLaunch(sdbus::Result<> &&result, std::string appId) override;
    void AllowLaunch(sdbus::Result<> &&result, std::string appId) override;
    void Terminate(sdbus::Result<> &&result, std::string appId) override;
    void WaitForNotRunning(sdbus::Result<> &&result, std::string appId) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
