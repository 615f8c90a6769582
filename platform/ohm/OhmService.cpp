/*
 * Turns control calls into announcements: usage facts go out as a signal from this object, while a
 * revocation is handed to the callback given at construction.
 */
#include "ohm/OhmService.h"

namespace Platform {

OhmService::OhmService(const StandIn::Host &host, std::function<void(const std::string &)> revoke)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_revoke(std::move(revoke))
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

void OhmService::revoke(const std::string &applicationClass)
{
    m_revoke(applicationClass);
}

} // namespace Platform
