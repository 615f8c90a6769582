/*
 * Describes the hook recorder as a ProgramSpec on the system bus; the spec is built on the first
 * call, and later calls return the same object.
 */
#include "hook-recorder/HookRecorderService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &hookRecorderProgram()
{
    static const ProgramSpec spec{"hook-recorder-standin",
                                  Bus::System,
                                  {HookRecorderService::BusNameKey},
                                  &HookRecorderService::busName,
                                  [](const Host &host) { return std::make_shared<HookRecorderService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
