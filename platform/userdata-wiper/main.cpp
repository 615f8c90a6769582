#include "standin/Program.h"
#include "userdata-wiper/UserdataWiperService.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"userdata-wiper-standin",
         StandIn::Bus::System,
         {UserdataWiperService::ConfigurationKey, UserdataWiperService::FiltersKey},
         [](const StandIn::Settings &) { return UserdataWiperService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<UserdataWiperService>(host); }});
}
