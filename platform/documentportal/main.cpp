/*
 * Runs the document portal service as a process of its own on the session bus, with the mount
 * point as its configuration key.
 */
#include "documentportal/DocumentPortalService.h"
#include "standin/Program.h"

int main(int argc, char **argv)
{
    using namespace Platform;
    return StandIn::runProgram(
        argc, argv,
        {"documentportal-standin",
         StandIn::Bus::Session,
         {DocumentPortalService::MountPointKey},
         [](const StandIn::Settings &) { return DocumentPortalService::BusName; },
         [](const StandIn::Host &host) { return std::make_shared<DocumentPortalService>(host); }});
}
