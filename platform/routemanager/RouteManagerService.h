#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <org.tuvomobile.Route.Manager_adaptor.h>
#include <ru.zyl.Talvor.StandIn.RouteManagerControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The audio route manager: records the features it is asked to switch (switching nothing) and
/// announces the routes a test gives through the control interface.
class RouteManagerService final
    : public sdbus::AdaptorInterfaces<org::tuvomobile::Route::Manager_adaptor,
                                      ru::zyl::Talvor::StandIn::RouteManagerControl_adaptor> {
public:
    static constexpr const char *BusName = "org.tuvomobile.Route.Manager";
    static constexpr const char *ObjectPath = "/org/tuvomobile/Route/Manager";

    explicit RouteManagerService(const StandIn::Host &host);
    ~RouteManagerService();

private:
    void Enable(sdbus::Result<> &&result, std::string feature) override;
    void Disable(sdbus::Result<> &&result, std::string feature) override;
    void sendAudioRouteChanged(const std::string &route, const uint32_t &flags) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
