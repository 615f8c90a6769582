/*
 * Keeps a map from application id to notification switch and serves it over D-Bus. The constructor
 * fills the map from the settings, setEnabled changes it, and getConfig and getList read it unless
 * a scripted reply takes its place. Change signals are separate: they are emitted on request
 * through the control interface, not by setEnabled.
 */
#include "notificationsconfig/NotificationsConfigService.h"

#include "standin/DBusJson.h"

namespace json = boost::json;

namespace Platform {

NotificationsConfigService::NotificationsConfigService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), ru::zyl::NotificationsConfig1_adaptor::INTERFACE_NAME, host,
                {{"getConfig", StandIn::ReplyType::Dictionary},
                 {"getList", StandIn::ReplyType::Dictionary},
                 {"setEnabled", StandIn::ReplyType::None}})
{
    if (const json::value *enabled = host.settings.find(EnabledKey)) {
        if (!enabled->is_object())
            throw StandIn::SettingsError("'enabled' must be an object of application ids to true or false");
        // A single value that is not a boolean makes construction fail, and the message names the
        // entry, for example enabled.org.example.app.
        for (const auto &[appId, value] : enabled->get_object()) {
            if (!value.is_bool())
                throw StandIn::SettingsError("enabled." + std::string(appId) + " must be true or false");
            m_enabled[std::string(appId)] = value.get_bool();
        }
    }
    // Registered after the map is filled, so that the first caller already sees the configured
    // switches.
    registerAdaptor();
}

NotificationsConfigService::~NotificationsConfigService()
{
    unregisterAdaptor();
}

void NotificationsConfigService::getConfig(sdbus::Result<Config> &&result, std::string appId)
{
    m_methods.serve(std::move(result), "getConfig", {appId}, [this, appId](const StandIn::Behaviour &behaviour) {
        // A scripted reply replaces the whole dictionary; it is not merged with the stored switch.
        if (!behaviour.reply.is_null())
            return std::make_tuple(StandIn::toDictionary(behaviour.reply.get_object()));
        const auto known = m_enabled.find(appId);
        // An unknown application counts as enabled. Using find rather than operator[] matters: the
        // latter would add a false entry, which getList would then show.
        return std::make_tuple(Config{{"enabled", sdbus::Variant(known == m_enabled.end() || known->second)}});
    });
}

void NotificationsConfigService::getList(sdbus::Result<Config> &&result)
{
    m_methods.serve(std::move(result), "getList", {}, [this](const StandIn::Behaviour &behaviour) {
        if (!behaviour.reply.is_null())
            return std::make_tuple(StandIn::toDictionary(behaviour.reply.get_object()));
        // Lists the applications in the map, so one that was never set is absent here although
        // getConfig reports it as enabled.
        Config list;
        for (const auto &[appId, enabled] : m_enabled)
            list.emplace(appId, sdbus::Variant(enabled));
        return std::make_tuple(list);
    });
}

void NotificationsConfigService::setEnabled(sdbus::Result<> &&result, std::string appid, bool enable)
{
    m_methods.serve(std::move(result), "setEnabled", {appid, enable},
                    [this, appid, enable](const StandIn::Behaviour &) {
                        m_enabled[appid] = enable;
                        return std::tuple<>();
                    });
}

// Sends the given values as they are, without reading or updating m_enabled.
void NotificationsConfigService::sendConfigChanged(const std::string &appId, const Config &config)
{
    emitConfigChanged(appId, config);
}

} // namespace Platform
