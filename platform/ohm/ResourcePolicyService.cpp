/*
 * Answers resource requests over D-Bus without keeping track of who holds what. Acquire and
 * Release pass their arguments as JSON to m_methods; Acquire adds a callback that builds the
 * reply, either from the script or by granting what was asked.
 */
#include "ohm/ResourcePolicyService.h"

#include "standin/DBusJson.h"

#include <boost/json.hpp>

namespace Platform {

ResourcePolicyService::ResourcePolicyService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), org::freedesktop::ohm::ResourcePolicy_adaptor::INTERFACE_NAME, host,
                {{"Acquire", StandIn::ReplyType::Dictionary}, {"Release", StandIn::ReplyType::None}})
{
    registerAdaptor();
}

ResourcePolicyService::~ResourcePolicyService()
{
    unregisterAdaptor();
}

void ResourcePolicyService::Acquire(sdbus::Result<std::map<std::string, sdbus::Variant>> &&result,
                                    std::string applicationClass, std::vector<std::string> types)
{
    boost::json::array requested(types.begin(), types.end());
    m_methods.serve(std::move(result), "Acquire", {boost::json::value(applicationClass), requested},
                    [types](const StandIn::Behaviour &behaviour) {
                        // A scripted reply is returned whole, so it must carry its own "granted"
                        // entry if the client is to see one.
                        if (!behaviour.reply.is_null())
                            return std::tuple(StandIn::toDictionary(behaviour.reply.as_object()));
                        // Asking for two types yields "granted" with the same two, in the same
                        // order.
                        return std::tuple(std::map<std::string, sdbus::Variant>{{"granted", sdbus::Variant(types)}});
                    });
}

void ResourcePolicyService::Release(sdbus::Result<> &&result, std::string applicationClass)
{
    m_methods.serve(std::move(result), "Release", {boost::json::value(applicationClass)});
}

} // namespace Platform
