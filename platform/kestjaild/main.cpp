/*
 * Runs the sandbox daemon as a process of its own: runProgram gets the command line and a
 * description whose last callback builds the service from a Host, and its result becomes the exit
 * status.
 */
#include "kestjaild/KestjailService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"kestjaild-standin",
                                StandIn::Bus::System,
                                {KestjailService::ApplicationsKey},
                                [](const StandIn::Settings &) { return KestjailService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<KestjailService>(host); }});
}
