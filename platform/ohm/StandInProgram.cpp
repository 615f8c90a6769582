/*
 * Describes the resource policy program on the system bus, which runs two services as one object
 * so that a revocation requested from one is announced by the other.
 */
#include "ohm/OhmService.h"
#include "ohm/ResourcePolicyService.h"
#include "standin/Program.h"

#include <memory>

namespace Platform::StandIn {

const ProgramSpec &ohmProgram()
{
    static const ProgramSpec spec{
        "ohm-standin",
        Bus::System,
        {},
        [](const Settings &) { return OhmService::BusName; },
        [](const Host &host) {
            struct Services {
                explicit Services(const Host &host)
                    : policy(host)
                    , ohm(host, [this](const std::string &applicationClass) { policy.revoke(applicationClass); })
                {
                }
                // Declared before ohm, whose callback uses it: policy is built first and destroyed
                // last.
                ResourcePolicyService policy;
                OhmService ohm;
            };
            return std::make_shared<Services>(host);
        }};
    return spec;
}

} // namespace Platform::StandIn
