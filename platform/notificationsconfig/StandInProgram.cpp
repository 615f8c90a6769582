/*
 * Describes the notification settings program: its name, the session bus, the key for the initial
 * switches, its bus name and how to create the service.
 */
#include "notificationsconfig/NotificationsConfigService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &notificationsconfigProgram()
{
    // Created on the first call and kept, so returning a reference is valid.
    static const ProgramSpec spec{"notificationsconfig-standin",
                                  Bus::Session,
                                  {NotificationsConfigService::EnabledKey},
                                  [](const Settings &) { return NotificationsConfigService::BusName; },
                                  [](const Host &host) { return std::make_shared<NotificationsConfigService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
