#include "userdata-wiper/UserdataWiperService.h"

namespace Platform {

const std::map<std::string, StandIn::ReplyType> &UserdataWiperService::members()
{
    static const std::map<std::string, StandIn::ReplyType> table{
        {"ProcessTargetUser", StandIn::ReplyType::None},
    };
    return table;
}

UserdataWiperService::UserdataWiperService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, members())
{
    registerAdaptor();
}

UserdataWiperService::~UserdataWiperService()
{
    unregisterAdaptor();
}

void UserdataWiperService::ProcessTargetUser(sdbus::Result<> &&result, std::string userName)
{
    m_methods.serve(std::move(result), "ProcessTargetUser", {boost::json::value(userName)});
}

} // namespace Platform
