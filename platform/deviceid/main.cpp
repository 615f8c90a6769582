#include "deviceid/DeviceIdService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"deviceid-standin",
                                StandIn::Bus::System,
                                {DeviceIdService::DeviceIdKey},
                                [](const StandIn::Settings &) { return DeviceIdService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<DeviceIdService>(host); }});
}
