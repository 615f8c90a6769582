/*
 * Runs the home screen's two models in one process on the session bus, declaring no settings keys
 * of its own and using one fixed bus name.
 */
#include "glimmark/LauncherModelService.h"
#include "glimmark/WindowModelService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    // The home screen serves both models under one bus name.
    struct Services {
        explicit Services(const StandIn::Host &host)
            : launcherModel(host)
            , windowModel(host)
        {
        }
        LauncherModelService launcherModel;
        // Needs an object path unlike the launcher model's, as both sit on the same connection:
        // /LauncherModel and /WindowModel.
        WindowModelService windowModel;
    };
    return StandIn::runProgram(argc, argv,
                               {"glimmark-standin",
                                StandIn::Bus::Session,
                                {},
                                [](const StandIn::Settings &) { return LauncherModelService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<Services>(host); }});
}
