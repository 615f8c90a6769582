#include "appidentify/IdentifyService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"appidentify-standin",
                                StandIn::Bus::System,
                                {IdentityOverride::SettingsKey},
                                [](const StandIn::Settings &) { return IdentifyService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<IdentifyService>(host); }});
}
