/*
 * Runs the keep-alive service as a program of its own on the system bus, leaving arguments and the
 * exit status to the shared runner.
 */
#include "service/KeepAliveService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"keepalive-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return KeepAliveService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<KeepAliveService>(host); }});
}
