/*
 * Publishes a cover id and a readiness number that start from the configuration and change through
 * sendPropertiesChanged(). That method stores the values it recognises before it sends the signal,
 * so a client that reads a property on receiving the signal gets the announced value.
 */
#include "sleeved/SleevedService.h"

namespace json = boost::json;

namespace Platform {

SleevedService::SleevedService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
{
    if (const json::value *id = host.settings.find(SleeveIdKey)) {
        if (!id->is_string())
            throw StandIn::SettingsError("'sleeveId' must be a string");
        m_sleeveId = std::string(id->get_string());
    }
    if (const json::value *ready = host.settings.find(ReadyKey)) {
        if (!ready->is_int64())
            throw StandIn::SettingsError("'ready' must be an integer");
        m_ready = static_cast<std::int32_t>(ready->get_int64());
    }
    // Comes after the configuration is read, so a wrongly typed setting throws before anything is
    // registered.
    registerAdaptor();
}

SleevedService::~SleevedService()
{
    unregisterAdaptor();
}

void SleevedService::sendPropertiesChanged(const std::string &interfaceName,
                                           const std::map<std::string, sdbus::Variant> &changed)
{
    if (interfaceName == com::vinta::sleeved_adaptor::INTERFACE_NAME) {
        // A value of another type is still announced below, but the stored one stays: "Ready" sent
        // as a string leaves m_ready as it was.
        if (const auto id = changed.find("SLEEVEID");
            id != changed.end() && id->second.containsValueOfType<std::string>())
            m_sleeveId = id->second.get<std::string>();
        if (const auto ready = changed.find("Ready");
            ready != changed.end() && ready->second.containsValueOfType<int32_t>())
            m_ready = ready->second.get<int32_t>();
    }
    // Sent by hand: the interface may be one the object does not have, as a peer may announce.
    sdbus::Signal signal = getObject().createSignal("org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The standard signal has three arguments; the empty list says that no property was
    // invalidated without its new value.
    signal << interfaceName << changed << std::vector<std::string>{};
    getObject().emitSignal(signal);
}

} // namespace Platform
