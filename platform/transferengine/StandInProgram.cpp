#include "standin/Program.h"
#include "transferengine/TransferEngineService.h"

namespace Platform::StandIn {

const ProgramSpec &transferengineProgram()
{
    static const ProgramSpec spec{"transferengine-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return TransferEngineService::BusName; },
                                  [](const Host &host) { return std::make_shared<TransferEngineService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
