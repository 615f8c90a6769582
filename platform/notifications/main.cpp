/*
 * Starts the notification service as a program of its own on the session bus, naming the setting
 * key that its constructor looks up.
 */
#include "notifications/NotificationsService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"notifications-standin",
         StandIn::Bus::Session,
         {NotificationsService::OwnStandardNameKey},
         [](const StandIn::Settings &) { return NotificationsService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<NotificationsService>(host); }});
}
