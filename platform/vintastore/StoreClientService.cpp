/*
 * Exports the store client object for the service's lifetime and hands showApp calls, reply handle
 * included, to the scripted methods.
 */
#include "vintastore/StoreClientService.h"

namespace Platform {

StoreClientService::StoreClientService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"showApp", StandIn::ReplyType::None}})
{
    // Comes last, so that m_methods exists before a call can arrive.
    registerAdaptor();
}

StoreClientService::~StoreClientService()
{
    unregisterAdaptor();
}

void StoreClientService::showApp(sdbus::Result<> &&result, std::string package)
{
    m_methods.serve(std::move(result), "showApp", {package});
}

} // namespace Platform
