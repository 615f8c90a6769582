/*
 * Describes the sandbox daemon as data: its name, bus and configuration key, with one callback
 * that gives the bus name and one that builds the service.
 */
#include "kestjaild/KestjailService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &kestjaildProgram()
{
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const ProgramSpec spec{"kestjaild-standin",
                                  Bus::System,
                                  {KestjailService::ApplicationsKey},
                                  [](const Settings &) { return KestjailService::BusName; },
                                  [](const Host &host) { return std::make_shared<KestjailService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
