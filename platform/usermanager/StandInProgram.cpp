#include "standin/Program.h"
#include "usermanager/UserManagerService.h"

namespace Platform::StandIn {

const ProgramSpec &usermanagerProgram()
{
    static const ProgramSpec spec{"usermanager-standin",
                                  Bus::System,
                                  {UserManagerService::UsersKey, UserManagerService::LocalesKey},
                                  [](const Settings &) { return UserManagerService::BusName; },
                                  [](const Host &host) { return std::make_shared<UserManagerService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
