#include "ohm/OhmService.h"
#include "ohm/ResourcePolicyService.h"
#include "standin/Program.h"

#include <memory>
#include <utility>

namespace Platform::StandIn {

const ProgramSpec &ohmProgram()
{
    static const ProgramSpec spec{"ohm-standin",
                                  Bus::System,
                                  {},
                                  [](const Settings &) { return OhmService::BusName; },
                                  [](const Host &host) {
                                      return std::make_shared<std::pair<OhmService, ResourcePolicyService>>(
                                          std::piecewise_construct, std::forward_as_tuple(host),
                                          std::forward_as_tuple(host));
                                  }};
    return spec;
}

} // namespace Platform::StandIn
