/*
 * Runs one location provider as its own program on the session bus, with a name and path that
 * settings may replace.
 */
#include "geoclue-provider/GeoclueProviderService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"geoclue-provider-standin",
         StandIn::Bus::Session,
         {GeoclueProviderService::NameKey, GeoclueProviderService::PathKey},
         [](const StandIn::Settings &settings) {
             // Only the bus name is settled here; the service reads its path itself.
             return settings.stringOr(GeoclueProviderService::NameKey, GeoclueProviderService::DefaultName);
         },
         [](const StandIn::Host &host) { return std::make_shared<GeoclueProviderService>(host); }});
}
