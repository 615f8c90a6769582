/*
 * Describes the intent resolver as a ProgramSpec on the session bus, with a fixed bus name and no
 * settings keys; built once, on the first call.
 */
#include "intentresolver/IntentResolverService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &intentresolverProgram()
{
    static const ProgramSpec spec{"intentresolver-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return IntentResolverService::BusName; },
                                  [](const Host &host) { return std::make_shared<IntentResolverService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
