#include "appidentify/IdentifyService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &appidentifyProgram()
{
    static const ProgramSpec spec{"appidentify-standin",
                                  Bus::System,
                                  {IdentityOverride::SettingsKey},
                                  [](const Settings &) { return IdentifyService::BusName; },
                                  [](const Host &host) { return std::make_shared<IdentifyService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
