/*
 * Serves a location provider's status at a configurable object path; GetStatus answers from
 * scripted behaviour, while status signals go out through sendStatusChanged.
 */
#include "geoclue-provider/GeoclueProviderService.h"

namespace json = boost::json;

namespace Platform {

GeoclueProviderService::GeoclueProviderService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, host.settings.stringOr(PathKey, DefaultPath))
    , m_methods(getObject(), org::freedesktop::Geoclue_adaptor::INTERFACE_NAME, host,
                {{"GetStatus", StandIn::ReplyType::Any}})
{
    registerAdaptor();
}

GeoclueProviderService::~GeoclueProviderService()
{
    unregisterAdaptor();
}

void GeoclueProviderService::GetStatus(sdbus::Result<int32_t> &&result)
{
    m_methods.serve(std::move(result), "GetStatus", json::array{}, [](const StandIn::Behaviour &behaviour) {
        // Without a scripted reply the answer is 3; a status sent with sendStatusChanged is not
        // stored, so it does not alter this answer.
        return std::tuple(behaviour.replyOr<int32_t>(Available));
    });
}

void GeoclueProviderService::sendStatusChanged(const int32_t &status)
{
    emitStatusChanged(status);
}

} // namespace Platform
