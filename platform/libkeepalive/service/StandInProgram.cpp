#include "service/KeepAliveService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &keepaliveProgram()
{
    static const ProgramSpec spec{"keepalive-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return KeepAliveService::BusName; },
                                  [](const Host &host) { return std::make_shared<KeepAliveService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
