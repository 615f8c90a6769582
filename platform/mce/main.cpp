/*
 * Starts the mode-control service as a program of its own on the system bus, handing runProgram
 * the bus name and a factory for the service.
 */
#include "mce/MceRequestService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"mce-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return MceRequestService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<MceRequestService>(host); }});
}
