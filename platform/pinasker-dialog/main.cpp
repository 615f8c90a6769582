#include "pinasker-dialog/PinAskerDialogService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"pinasker-dialog-standin",
         StandIn::Bus::Session,
         {},
         [](const StandIn::Settings &) { return PinAskerDialogService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<PinAskerDialogService>(host); }});
}
