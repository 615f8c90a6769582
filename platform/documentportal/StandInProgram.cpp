/*
 * Describes the document portal program for the shared runner, from its bus to the factory for its
 * service; the static keeps the returned reference valid after the call.
 */
#include "documentportal/DocumentPortalService.h"
#include "standin/Program.h"

namespace Platform::StandIn {

const ProgramSpec &documentportalProgram()
{
    static const ProgramSpec spec{"documentportal-standin",
                                  Bus::Session,
                                  {DocumentPortalService::MountPointKey},
                                  [](const Settings &) { return DocumentPortalService::BusName; },
                                  [](const Host &host) { return std::make_shared<DocumentPortalService>(host); }};
    return spec;
}

} // namespace Platform::StandIn
