/*
 * Describes the connection-manager program for the system bus and lists the settings keys that
 * ConnmanService reads.
 */
#include "connman/ConnmanService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &connmanProgram()
{
    // Built once on the first call; callers share this one object until exit.
    static const ProgramSpec spec{"connman-standin",
                                  Bus::System,
                                  {ConnmanService::StateKey, ConnmanService::VpnsKey, ConnmanService::OfflineModeKey,
                                   ConnmanService::TechnologiesKey},
                                  [](const Settings &) { return ConnmanService::BusName; },
                                  [](const Host &host) { return std::make_shared<ConnmanService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
