#include "routemanager/RouteManagerService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &routemanagerProgram()
{
    static const ProgramSpec spec{"routemanager-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return RouteManagerService::BusName; },
                                  [](const Host &host) { return std::make_shared<RouteManagerService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
