/*
 * Gives a runner what it needs to start the flashlight service: bus, settings key, bus name and
 * factory.
 */
#include "flashlight/FlashlightService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &flashlightProgram()
{
    // Static, so the returned reference outlives the call.
    static const ProgramSpec spec{"flashlight-standin",
                                  Bus::Session,
                                  {FlashlightService::OnKey},
                                  [](const Settings &) { return FlashlightService::BusName; },
                                  [](const Host &host) { return std::make_shared<FlashlightService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
