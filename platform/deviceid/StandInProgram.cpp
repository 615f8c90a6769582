#include "deviceid/DeviceIdService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &deviceidProgram()
{
    static const ProgramSpec spec{"deviceid-standin",
                                  Bus::System,
                                  {DeviceIdService::DeviceIdKey},
                                  [](const Settings &) { return DeviceIdService::BusName; },
                                  [](const Host &host) { return std::make_shared<DeviceIdService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
