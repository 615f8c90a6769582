/*
 * Runs VoiceCallService as a program of its own on the system bus; the values match those in
 * bluezVoicecallProgram(), so change both together.
 */
#include "bluez-voicecall/VoiceCallService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"bluez-voicecall-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return VoiceCallService::BusName; },
                                [](const StandIn::Host &host) { return std::make_shared<VoiceCallService>(host); }});
}
