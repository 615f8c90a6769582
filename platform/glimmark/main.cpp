#include "glimmark/LauncherModelService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"glimmark-standin",
         StandIn::Bus::Session,
         {},
         [](const StandIn::Settings &) { return LauncherModelService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<LauncherModelService>(host); }});
}
