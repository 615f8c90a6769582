/*
 * Runs the signal service as its own program and returns runProgram()'s exit code. The values
 * repeat those in signalsProgram(), so a new configuration key belongs in both.
 */
#include "signals/SignalsService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"signals-standin",
                                StandIn::Bus::System,
                                {SignalsService::NameKey, SignalsService::ObjectsKey},
                                [](const StandIn::Settings &settings) { return SignalsService::busName(settings); },
                                [](const StandIn::Host &host) { return std::make_shared<SignalsService>(host); }});
}
