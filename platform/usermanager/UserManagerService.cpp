#include "usermanager/UserManagerService.h"

namespace Platform {

UserManagerService::UserManagerService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"currentUser", StandIn::ReplyType::UInt32}})
{
    registerAdaptor();
}

UserManagerService::~UserManagerService()
{
    unregisterAdaptor();
}

void UserManagerService::currentUser(sdbus::Result<std::uint32_t> &&result)
{
    m_methods.serve(std::move(result), "currentUser", {}, [](const StandIn::Behaviour &behaviour) {
        return std::tuple(behaviour.replyOr<std::uint32_t>(DefaultCurrentUser));
    });
}

} // namespace Platform
