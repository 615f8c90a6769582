#include "standin/Program.h"
#include "usermanager/UserManagerService.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"usermanager-standin",
                                StandIn::Bus::System,
                                {UserManagerService::UsersKey, UserManagerService::LocalesKey},
                                [](const StandIn::Settings &) { return UserManagerService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<UserManagerService>(host); }});
}
