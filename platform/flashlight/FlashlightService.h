#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <com.vinta.settings.system.flashlight_adaptor.h>
#include <ru.zyl.Talvor.StandIn.FlashlightControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The device's flashlight: accepts every toggle unless scripted otherwise, without switching
/// anything; its state changes only when a test reports one through the control interface.
class FlashlightService final : public sdbus::AdaptorInterfaces<com::vinta::settings::system::flashlight_adaptor,
                                                                ru::zyl::Talvor::StandIn::FlashlightControl_adaptor> {
public:
    static constexpr const char *BusName = "com.vinta.settings.system.flashlight";
    static constexpr const char *ObjectPath = "/com/vinta/settings/system/flashlight";
    /// Configuration key: the state at start (false when absent).
    static constexpr const char *OnKey = "on";

    explicit FlashlightService(const StandIn::Host &host);
    ~FlashlightService();

private:
    void toggleFlashlight(sdbus::Result<bool> &&result) override;
    bool flashlightOn() override { return m_on; }

    void sendFlashlightOnChanged(const bool &on) override;

    StandIn::ScriptedMethods m_methods;
    bool m_on = false;
};

} // namespace Platform
