#include "standin/Program.h"
#include "vintastore/StoreClientService.h"

namespace Platform::StandIn {

const ProgramSpec &vintastoreProgram()
{
    static const ProgramSpec spec{"vintastore-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return StoreClientService::BusName; },
                                  [](const Host &host) { return std::make_shared<StoreClientService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
