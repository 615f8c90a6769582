#include "packagekit/PackageKitService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &packagekitProgram()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const ProgramSpec spec{
        "packagekit-standin",
        Bus::System,
        {PackageKitService::RefreshOutcomeKey, PackageKitService::ExitsKey, PackageKitService::ResolvedKey},
        [](const Settings &) { return PackageKitService::BusName; },
        [](const Host &host) { return std::make_shared<PackageKitService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
