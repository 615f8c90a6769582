#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <com.halvik.dsme.request_adaptor.h>
#include <memory>
#include <ru.zyl.Talvor.StandIn.DsmeControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The device-state manager's request object: records the restarts and shutdowns it is asked for
/// (nothing restarts), tells its state ("USER" unless scripted), and sends the indications a test
/// asks for through the control interface.
class DsmeRequestService final : public sdbus::AdaptorInterfaces<com::halvik::dsme::request_adaptor,
                                                                 ru::zyl::Talvor::StandIn::DsmeControl_adaptor> {
public:
    static constexpr const char *BusName = "com.halvik.dsme";
    static constexpr const char *ObjectPath = "/com/halvik/dsme/request";
    /// What get_state answers unless scripted.
    static constexpr const char *DefaultState = "USER";

    explicit DsmeRequestService(const StandIn::Host &host);
    ~DsmeRequestService();

private:
    void req_reboot(sdbus::Result<> &&result) override;
    void req_shutdown(sdbus::Result<> &&result) override;
    void get_state(sdbus::Result<std::string> &&result) override;
    void sendShutdown() override;
    void sendBatteryEmpty() override;
    void sendThermalShutdown() override;
    void sendStateChange(const std::string &state) override;

    StandIn::ScriptedMethods m_methods;
    std::unique_ptr<sdbus::IObject> m_indications;
};

} // namespace Platform
