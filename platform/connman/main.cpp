/*
 * Runs ConnmanService as a program of its own on the system bus.
 */
#include "connman/ConnmanService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    // The name, bus and settings keys repeat those in connmanProgram(); a new key has to be added
    // in both places.
    return StandIn::runProgram(argc, argv,
                               {"connman-standin",
                                StandIn::Bus::System,
                                {ConnmanService::StateKey, ConnmanService::VpnsKey, ConnmanService::OfflineModeKey,
                                 ConnmanService::TechnologiesKey},
                                [](const StandIn::Settings &) { return ConnmanService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<ConnmanService>(host); }});
}
