#include "screenrecorder/ScreenRecorderService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"screenrecorder-standin",
         StandIn::Bus::System,
         {ScreenRecorderService::StateKey, ScreenRecorderService::DirectoryKey, ScreenRecorderService::FinishDelayKey},
         [](const StandIn::Settings &) { return ScreenRecorderService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<ScreenRecorderService>(host); }});
}
