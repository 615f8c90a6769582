#include "launchwright-system/SystemControlService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"launchwright-system-standin",
         StandIn::Bus::System,
         {},
         [](const StandIn::Settings &) { return SystemControlService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<SystemControlService>(host); }});
}
