/*
 * Starts the notification settings service as a program of its own on the session bus, naming the
 * key from which its constructor reads the initial switches.
 */
#include "notificationsconfig/NotificationsConfigService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"notificationsconfig-standin",
         StandIn::Bus::Session,
         {NotificationsConfigService::EnabledKey},
         [](const StandIn::Settings &) { return NotificationsConfigService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<NotificationsConfigService>(host); }});
}
