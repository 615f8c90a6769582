#include "standin/Program.h"
#include "trustedsources-ui/TrustedSourcesUiService.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"trustedsources-ui-standin",
         StandIn::Bus::Session,
         {},
         [](const StandIn::Settings &) { return TrustedSourcesUiService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<TrustedSourcesUiService>(host); }});
}
