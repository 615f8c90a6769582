#include "screenrecorder/ScreenRecorderService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &screenrecorderProgram()
{
    static const ProgramSpec spec{
        "screenrecorder-standin",
        Bus::System,
        {ScreenRecorderService::StateKey, ScreenRecorderService::DirectoryKey, ScreenRecorderService::FinishDelayKey},
        [](const Settings &) { return ScreenRecorderService::BusName; },
        [](const Host &host) { return std::make_shared<ScreenRecorderService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
