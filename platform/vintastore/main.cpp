#include "standin/Program.h"
#include "vintastore/StoreClientService.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"vintastore-standin",
                                StandIn::Bus::Session,
                                {},
                                [](const StandIn::Settings &) { return StoreClientService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<StoreClientService>(host); }});
}
