#include "packagekit/PackageKitService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"packagekit-standin",
         StandIn::Bus::System,
         {PackageKitService::RefreshOutcomeKey, PackageKitService::ExitsKey, PackageKitService::ResolvedKey},
         [](const StandIn::Settings &) { return PackageKitService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<PackageKitService>(host); }});
}
