/*
 * Describes the signal service to runProgram(): default bus, accepted configuration keys, and how
 * to get its bus name and build it.
 */
#include "signals/SignalsService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &signalsProgram()
{
    // Built on the first call and kept until exit, so the reference stays valid.
    static const ProgramSpec spec{"signals-standin",
                                  Bus::System,
                                  {SignalsService::NameKey, SignalsService::ObjectsKey},
                                  [](const Settings &settings) { return SignalsService::busName(settings); },
                                  [](const Host &host) { return std::make_shared<SignalsService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
