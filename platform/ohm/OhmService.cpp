#include "ohm/OhmService.h"

namespace Platform {

OhmService::OhmService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
{
    registerAdaptor();
}

OhmService::~OhmService()
{
    unregisterAdaptor();
}

void OhmService::notify(const std::vector<Fact> &usage)
{
    emitNotify(usage);
}

} // namespace Platform
