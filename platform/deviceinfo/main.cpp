#include "deviceinfo/DeviceInfoService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"deviceinfo-standin",
                                StandIn::Bus::System,
                                {DeviceInfoService::OsTypeKey, DeviceInfoService::IsOsCertifiedKey},
                                [](const StandIn::Settings &) { return DeviceInfoService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<DeviceInfoService>(host); }});
}
