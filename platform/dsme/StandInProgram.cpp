/*
 * Describes the device-state program for the shared runner, on the system bus and without
 * configuration keys of its own; the static keeps the returned reference valid.
 */
#include "dsme/DsmeRequestService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &dsmeProgram()
{
    static const ProgramSpec spec{"dsme-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return DsmeRequestService::BusName; },
                                  [](const Host &host) { return std::make_shared<DsmeRequestService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
