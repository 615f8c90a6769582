#include "pinasker-dialog/PinAskerDialogService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &pinaskerDialogProgram()
{
    // Built once, on the first call, so callers can keep the reference.
    static const ProgramSpec spec{"pinasker-dialog-standin",
                                  Bus::Session,
                                  {},
                                  [](const Settings &) { return PinAskerDialogService::BusName; },
                                  [](const Host &host) { return std::make_shared<PinAskerDialogService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
