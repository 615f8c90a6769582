/*
 * Runs one process on the system bus that holds two services built on the same host, with the
 * second reporting back to the first.
 */
#include "ohm/OhmService.h"
#include "ohm/ResourcePolicyService.h"
#include "standin/Program.h"

#include <memory>

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"ohm-standin",
         StandIn::Bus::System,
         {},
         [](const StandIn::Settings &) { return OhmService::BusName; },
         [](const StandIn::Host &host) {
             struct Services {
                 explicit Services(const StandIn::Host &host)
                     : policy(host)
                     , ohm(host, [this](const std::string &applicationClass) { policy.revoke(applicationClass); })
                 {
                 }
                 // Declared before ohm, whose callback calls revoke on it: members are built in
                 // this order and destroyed in reverse, so policy outlives ohm.
                 ResourcePolicyService policy;
                 OhmService ohm;
             };
             return std::make_shared<Services>(host);
         }});
}
