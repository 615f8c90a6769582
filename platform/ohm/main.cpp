#include "ohm/OhmService.h"
#include "ohm/ResourcePolicyService.h"
#include "standin/Program.h"

#include <memory>
#include <utility>

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(argc, argv,
                               {"ohm-standin",
                                StandIn::Bus::System,
                                {},
                                [](const StandIn::Settings &) { return OhmService::BusName; },
                                [](const StandIn::Host &host) {
                                    return std::make_shared<std::pair<OhmService, ResourcePolicyService>>(
                                        std::piecewise_construct, std::forward_as_tuple(host),
                                        std::forward_as_tuple(host));
                                }});
}
