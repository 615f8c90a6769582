#include "standin/Program.h"
#include "userdata-wiper/UserdataWiperService.h"

namespace Platform::StandIn {

const ProgramSpec &userdataWiperProgram()
{
    static const ProgramSpec spec{"userdata-wiper-standin",
                                  Bus::System,
                                  {UserdataWiperService::ConfigurationKey, UserdataWiperService::FiltersKey},
                                  [](const Settings &) { return UserdataWiperService::BusName; },
                                  [](const Host &host) { return std::make_shared<UserdataWiperService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
