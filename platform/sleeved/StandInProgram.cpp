/*
 * Describes the cover service to runProgram(); its bus name is fixed, so the settings are not
 * consulted for it.
 */
#include "sleeved/SleevedService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &sleevedProgram()
{
    // Built on the first call and kept until exit.
    static const ProgramSpec spec{"sleeved-standin",
                                  Bus::System,
                                  {SleevedService::SleeveIdKey, SleevedService::ReadyKey},
                                  [](const Settings &) { return SleevedService::BusName; },
                                  [](const Host &host) { return std::make_shared<SleevedService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
