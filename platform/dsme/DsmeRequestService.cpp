#include "dsme/DsmeRequestService.h"

namespace Platform {

DsmeRequestService::DsmeRequestService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"req_reboot", StandIn::ReplyType::None}})
{
    registerAdaptor();
}

DsmeRequestService::~DsmeRequestService()
{
    unregisterAdaptor();
}

void DsmeRequestService::req_reboot(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "req_reboot", {});
}

} // namespace Platform
