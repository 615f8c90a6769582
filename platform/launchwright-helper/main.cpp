/*
 * Runs the cgroup helper as a process of its own, passing runProgram the command line and a
 * description with an empty key list; the service is built later, when the callback receives a
 * Host.
 */
#include "launchwright-helper/CGroupHelperService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"launchwright-helper-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return CGroupHelperService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<CGroupHelperService>(host); }});
}
