/*
 * Describes the home screen to a runner, with a factory that puts the launcher model and the
 * window model on one connection, so one bus name leads to both.
 */
#include "glimmark/LauncherModelService.h"
#include "glimmark/WindowModelService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &glimmarkProgram()
{
    // The home screen serves both models under one bus name.
    struct Services {
        explicit Services(const Host &host)
            : launcherModel(host)
            , windowModel(host)
        {
        }
        // Built in this order and destroyed in reverse; the shared pointer to Services owns both
        // objects.
        LauncherModelService launcherModel;
        WindowModelService windowModel;
    };
    static const ProgramSpec spec{"glimmark-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return LauncherModelService::BusName; },
                                  [](const Host &host) { return std::make_shared<Services>(host); }};
    return spec;
}

} // namespace Platform::StandIn
