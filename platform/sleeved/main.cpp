/*
 * Runs the cover service as its own program and returns runProgram()'s exit code. The values
 * repeat those in sleevedProgram(), so a new configuration key belongs in both.
 */
#include "sleeved/SleevedService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"sleeved-standin",
                                StandIn::Bus::System,
                                {SleevedService::SleeveIdKey, SleevedService::ReadyKey},
                                [](const StandIn::Settings &) { return SleevedService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<SleevedService>(host); }});
}
