#include "standin/Program.h"
#include "trustedsources-ui/TrustedSourcesUiService.h"

namespace Platform::StandIn {

const ProgramSpec &trustedsourcesUiProgram()
{
    static const ProgramSpec spec{"trustedsources-ui-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return TrustedSourcesUiService::BusName; },
                                  [](const Host &host) { return std::make_shared<TrustedSourcesUiService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
