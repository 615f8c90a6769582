#include "standin/Program.h"
#include "systemd1/SystemdManagerService.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"systemd1-standin",
         StandIn::Bus::System,
         {SystemdManagerService::UnitsKey, SystemdManagerService::UnitFilesKey, SystemdManagerService::UnitChangesKey},
         [](const StandIn::Settings &) { return SystemdManagerService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<SystemdManagerService>(host); }});
}
