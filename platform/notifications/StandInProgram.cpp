/*
 * Describes the notification program: its name, the session bus, the one setting key it names, its
 * bus name and how to create the service.
 */
#include "notifications/NotificationsService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &notificationsProgram()
{
    // Initialised once, on the first call, and then shared by later callers.
    static const ProgramSpec spec{"notifications-standin",
                                  Bus::Session,
                                  {NotificationsService::OwnStandardNameKey},
                                  [](const Settings &) { return NotificationsService::BusName; },
                                  [](const Host &host) { return std::make_shared<NotificationsService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
