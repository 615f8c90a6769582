#include "service/TimedService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &timedProgram()
{
    static const ProgramSpec spec{"timed-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return TimedService::BusName; },
                                  [](const Host &host) { return std::make_shared<TimedService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
