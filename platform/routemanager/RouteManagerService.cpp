/*
 * Hands Enable and Disable, each with the feature as its one argument, to the scripted methods,
 * which take over the pending result. Route changes run the other way: a call of
 * sendAudioRouteChanged becomes a signal.
 */
#include "routemanager/RouteManagerService.h"

#include <boost/json.hpp>

namespace Platform {

RouteManagerService::RouteManagerService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), org::tuvomobile::Route::Manager_adaptor::INTERFACE_NAME, host,
                {{"Enable", StandIn::ReplyType::None}, {"Disable", StandIn::ReplyType::None}})
{
    // Comes last, so that no call arrives before m_methods exists.
    registerAdaptor();
}

RouteManagerService::~RouteManagerService()
{
    unregisterAdaptor();
}

void RouteManagerService::Enable(sdbus::Result<> &&result, std::string feature)
{
    m_methods.serve(std::move(result), "Enable", {boost::json::value(feature)});
}

void RouteManagerService::Disable(sdbus::Result<> &&result, std::string feature)
{
    m_methods.serve(std::move(result), "Disable", {boost::json::value(feature)});
}

void RouteManagerService::sendAudioRouteChanged(const std::string &route, const uint32_t &flags)
{
    emitAudioRouteChanged(route, flags);
}

} // namespace Platform
