#include "ohm/OhmService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"ohm-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return OhmService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<OhmService>(host); }});
}
