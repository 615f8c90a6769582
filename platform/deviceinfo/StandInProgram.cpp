#include "deviceinfo/DeviceInfoService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &deviceinfoProgram()
{
    static const ProgramSpec spec{"deviceinfo-standin",
                                  Bus::System,
                                  {DeviceInfoService::OsTypeKey, DeviceInfoService::IsOsCertifiedKey},
                                  [](const Settings &) { return DeviceInfoService::BusName; },
                                  [](const Host &host) { return std::make_shared<DeviceInfoService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
