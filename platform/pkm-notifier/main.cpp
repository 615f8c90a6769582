#include "pkm-notifier/NotifierService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"pkm-notifier-standin",
                                StandIn::Bus::Session,
                                {},
                                [](const StandIn::Settings &) { return NotifierService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<NotifierService>(host); }});
}
