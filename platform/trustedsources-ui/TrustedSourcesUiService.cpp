/*
 * Answers a confirmation request with a configured boolean and keeps no state between calls.
 */
#include "trustedsources-ui/TrustedSourcesUiService.h"

#include "standin/DBusJson.h"

namespace Platform {

TrustedSourcesUiService::TrustedSourcesUiService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, {{"RequestConfirmation", StandIn::ReplyType::Boolean}})
{
    registerAdaptor();
}

TrustedSourcesUiService::~TrustedSourcesUiService()
{
    unregisterAdaptor();
}

void TrustedSourcesUiService::RequestConfirmation(sdbus::Result<bool> &&result, std::string kind,
                                                  std::map<std::string, sdbus::Variant> details)
{
    // The details hold variants of different types, so toJson turns them into JSON for the record.
    // Without a configured reply the answer is false.
    m_methods.serve(std::move(result), "RequestConfirmation", {kind, StandIn::toJson(details)},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(behaviour.replyOr(false)); });
}

} // namespace Platform
