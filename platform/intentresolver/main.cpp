/*
 * Runs the intent resolver as a program of its own on the session bus, with a bus name that
 * ignores the settings.
 */
#include "intentresolver/IntentResolverService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"intentresolver-standin",
         StandIn::Bus::Session,
         {},
         [](const StandIn::Settings &) { return IntentResolverService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<IntentResolverService>(host); }});
}
