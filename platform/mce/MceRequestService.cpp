/*
 * Answers display and lock requests on D-Bus by passing each to m_methods under its method name,
 * with its arguments as JSON. The table in the constructor gives the reply type for each name, so
 * a name used in a handler must match its entry there. A mode received by req_tklock_mode_change
 * is not stored and leaves the default answer of get_tklock_mode as it is.
 */
#include "mce/MceRequestService.h"

namespace Platform {

MceRequestService::MceRequestService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), com::halvik::mce::request_adaptor::INTERFACE_NAME, host,
                {{"req_display_state_on", StandIn::ReplyType::None},
                 {"req_display_state_off", StandIn::ReplyType::None},
                 {"req_display_cancel_blanking_pause", StandIn::ReplyType::None},
                 {"req_tklock_mode_change", StandIn::ReplyType::None},
                 {"get_tklock_mode", StandIn::ReplyType::String}})
{
    // Registered once m_methods exists, since the handlers use it as soon as calls arrive.
    registerAdaptor();
}

MceRequestService::~MceRequestService()
{
    // Taken off the bus while m_methods is still alive.
    unregisterAdaptor();
}

void MceRequestService::req_display_state_on(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "req_display_state_on", {});
}

void MceRequestService::req_display_state_off(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "req_display_state_off", {});
}

void MceRequestService::req_display_cancel_blanking_pause(sdbus::Result<> &&result)
{
    m_methods.serve(std::move(result), "req_display_cancel_blanking_pause", {});
}

void MceRequestService::req_tklock_mode_change(sdbus::Result<> &&result, std::string mode)
{
    m_methods.serve(std::move(result), "req_tklock_mode_change", {boost::json::value(mode)});
}

void MceRequestService::get_tklock_mode(sdbus::Result<std::string> &&result)
{
    m_methods.serve(std::move(result), "get_tklock_mode", {}, [](const StandIn::Behaviour &behaviour) {
        return std::tuple(behaviour.replyOr<std::string>(DefaultTkLockMode));
    });
}

} // namespace Platform
