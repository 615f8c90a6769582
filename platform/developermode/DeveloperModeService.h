#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.zyl.Talvor.StandIn.DeveloperModeControl_adaptor.h>
#include <ru.zyl.developermode_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The developer-mode service: tells whether developer mode is on and whether it lets the terminal run
/// (both off unless configured), and announces a change of the terminal when a test says so.
class DeveloperModeService final
    : public sdbus::AdaptorInterfaces<ru::zyl::developermode_adaptor,
                                      ru::zyl::Talvor::StandIn::DeveloperModeControl_adaptor> {
public:
    static constexpr const char *BusName = "ru.zyl.developermode";
    static constexpr const char *ObjectPath = "/";

    explicit DeveloperModeService(const StandIn::Host &host);
    ~DeveloperModeService();

private:
    void IsEnabled(sdbus::Result<bool> &&result) override;
    void IsTerminalEnabled(sdbus::Result<bool> &&result) override;
    void sendTerminalEnabledChanged(const bool &enabled) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
