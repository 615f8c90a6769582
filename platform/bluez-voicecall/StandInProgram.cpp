/*
 * Describes the voice-call program for the system bus, with no settings keys of its own.
 */
#include "bluez-voicecall/VoiceCallService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &bluezVoicecallProgram()
{
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const ProgramSpec spec{"bluez-voicecall-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return VoiceCallService::BusName; },
                                  [](const Host &host) { return std::make_shared<VoiceCallService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
