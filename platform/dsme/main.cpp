/*
 * Runs the device-state service as a separate process on the system bus, passing the runner an
 * empty list of extra configuration keys.
 */
#include "dsme/DsmeRequestService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"dsme-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return DsmeRequestService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<DsmeRequestService>(host); }});
}
