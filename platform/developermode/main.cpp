/*
 * Runs DeveloperModeService as a program of its own on the system bus, with the same values as
 * developermodeProgram().
 */
#include "developermode/DeveloperModeService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"developermode-standin",
         StandIn::Bus::System,
         {},
         [](const StandIn::Settings &) { return DeveloperModeService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<DeveloperModeService>(host); }});
}
