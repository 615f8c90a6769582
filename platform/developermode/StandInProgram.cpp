/*
 * Describes the developer-mode program for the system bus, without settings keys of its own.
 */
#include "developermode/DeveloperModeService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &developermodeProgram()
{
    // Created on first use and kept until exit, so the reference may be held.
    static const ProgramSpec spec{"developermode-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return DeveloperModeService::BusName; },
                                  [](const Host &host) { return std::make_shared<DeveloperModeService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
