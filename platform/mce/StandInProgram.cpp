/*
 * Describes the mode-control program: its name, the system bus, its bus name and how to create the
 * service.
 */
#include "mce/MceRequestService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &mceProgram()
{
    // Built on the first call; the returned reference stays valid afterwards.
    static const ProgramSpec spec{"mce-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return MceRequestService::BusName; },
                                  [](const Host &host) { return std::make_shared<MceRequestService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
