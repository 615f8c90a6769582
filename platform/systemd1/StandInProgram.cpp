#include "standin/Program.h"
#include "systemd1/SystemdManagerService.h"

namespace Platform::StandIn {

const ProgramSpec &systemd1Program()
{
    // Built on the first call and then shared, so the returned reference stays valid.
    static const ProgramSpec spec{
        "systemd1-standin",
        Bus::System,
        {SystemdManagerService::UnitsKey, SystemdManagerService::UnitFilesKey, SystemdManagerService::UnitChangesKey},
        [](const Settings &) { return SystemdManagerService::BusName; },
        [](const Host &host) { return std::make_shared<SystemdManagerService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
