/*
 * Runs the hook recorder as a program of its own, passing runProgram the bus, the settings key,
 * the bus-name function and a factory for the service.
 */
#include "hook-recorder/HookRecorderService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"hook-recorder-standin",
                                StandIn::Bus::System,
                                {HookRecorderService::BusNameKey},
                                &HookRecorderService::busName,
                                [](const StandIn::Host &host) { return std::make_shared<HookRecorderService>(host); }});
}
