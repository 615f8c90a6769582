#include "standin/Program.h"
#include "transferengine/TransferEngineService.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"transferengine-standin",
         StandIn::Bus::Session,
         {},
         [](const StandIn::Settings &) { return TransferEngineService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<TransferEngineService>(host); }});
}
