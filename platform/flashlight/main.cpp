/*
 * Runs the flashlight service as a program of its own on the session bus, with "on" as its one
 * settings key and a bus name that no setting changes.
 */
#include "flashlight/FlashlightService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"flashlight-standin",
                                StandIn::Bus::Session,
                                {FlashlightService::OnKey},
                                [](const StandIn::Settings &) { return FlashlightService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<FlashlightService>(host); }});
}
