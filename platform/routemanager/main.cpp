#include "routemanager/RouteManagerService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"routemanager-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return RouteManagerService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<RouteManagerService>(host); }});
}
