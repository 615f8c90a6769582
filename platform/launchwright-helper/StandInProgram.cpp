/*
 * Describes the cgroup helper as data: its name, the system bus, no configuration keys of its own,
 * and callbacks for the bus name and the service.
 */
#include "launchwright-helper/CGroupHelperService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &launchwrightHelperProgram()
{
    // One description serves every call and lives until exit.
    static const ProgramSpec spec{"launchwright-helper-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return CGroupHelperService::BusName; },
                                  [](const Host &host) { return std::make_shared<CGroupHelperService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
