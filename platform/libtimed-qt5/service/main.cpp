#include "service/TimedService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"timed-standin",
                                StandIn::Bus::Session,
                                {},
                                [](const StandIn::Settings &) { return TimedService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<TimedService>(host); }});
}
