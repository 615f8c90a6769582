/*
 * Answers CreateUserHierarchies over D-Bus with the scripted path, or with one built from the uid.
 */
#include "launchwright-helper/CGroupHelperService.h"

namespace Platform {

CGroupHelperService::CGroupHelperService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"CreateUserHierarchies", StandIn::ReplyType::String}})
{
    // Exported last, because an incoming call goes straight to m_methods.
    registerAdaptor();
}

CGroupHelperService::~CGroupHelperService()
{
    // Withdrawn while m_methods still exists, for the same reason.
    unregisterAdaptor();
}

void CGroupHelperService::CreateUserHierarchies(sdbus::Result<std::string> &&result, uint32_t uid)
{
    m_methods.serve(std::move(result), "CreateUserHierarchies", {uid}, [uid](const StandIn::Behaviour &behaviour) {
        // With no scripted reply, uid 1000 gets "/user/1000".
        return std::tuple(behaviour.replyOr<std::string>("/user/" + std::to_string(uid)));
    });
}

} // namespace Platform
