#include "pkm-notifier/NotifierService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &pkmNotifierProgram()
{
    // A function-local static, built on the first call and shared by later ones.
    static const ProgramSpec spec{"pkm-notifier-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return NotifierService::BusName; },
                                  [](const Host &host) { return std::make_shared<NotifierService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
