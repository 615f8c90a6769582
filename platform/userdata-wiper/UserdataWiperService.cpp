/*
 * Keeps a map of integer settings and a list of filters in memory and serves them over D-Bus. The
 * constructor fills both from the settings, the update, add and remove methods change them, and
 * the two getters return the current state unless a reply is configured. ProcessTargetUser only
 * passes the user name to m_methods.serve and deletes nothing.
 */
#include "userdata-wiper/UserdataWiperService.h"

#include <algorithm>
#include <boost/json/value_to.hpp>

namespace json = boost::json;

namespace Platform {

namespace {

// Used for the start settings and for a configured GetConfiguration reply, so both follow the same
// rules. A value that isn't an object throws, as does a setting that isn't a signed integer: 1 is
// accepted, but 1.0 is parsed as a double and refused.
std::map<std::string, int32_t> toConfiguration(const json::value &value)
{
    std::map<std::string, int32_t> configuration;
    for (const auto &[name, setting] : value.as_object()) {
        if (!setting.is_int64())
            throw StandIn::SettingsError("configuration." + std::string(name) + " must be an integer");
        configuration[std::string(name)] = static_cast<int32_t>(setting.get_int64());
    }
    return configuration;
}

} // namespace

// Gives the kind of reply that can be configured for each method. Only the two getters return
// data, so the others have None.
const std::map<std::string, StandIn::ReplyType> &UserdataWiperService::members()
{
    static const std::map<std::string, StandIn::ReplyType> table{
        {"ProcessTargetUser", StandIn::ReplyType::None},   {"GetConfiguration", StandIn::ReplyType::Dictionary},
        {"UpdateConfiguration", StandIn::ReplyType::None}, {"GetFilters", StandIn::ReplyType::StringList},
        {"AddFilter", StandIn::ReplyType::None},           {"RemoveFilter", StandIn::ReplyType::None},
    };
    return table;
}

UserdataWiperService::UserdataWiperService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), INTERFACE_NAME, host, members())
{
    // Both settings are optional, and an absent key leaves its member as it was initialised.
    if (const json::value *configuration = host.settings.find(ConfigurationKey)) {
        if (!configuration->is_object())
            throw StandIn::SettingsError("'configuration' must be an object of names to integers");
        m_configuration = toConfiguration(*configuration);
    }
    // value_to throws unless the setting is a list of strings.
    if (const json::value *filters = host.settings.find(FiltersKey))
        m_filters = json::value_to<std::vector<std::string>>(*filters);
    // Registered only after the settings are read, so that the first call already sees them.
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

void UserdataWiperService::GetConfiguration(sdbus::Result<std::map<std::string, int32_t>> &&result)
{
    m_methods.serve(std::move(result), "GetConfiguration", {}, [this](const StandIn::Behaviour &behaviour) {
        // A configured reply replaces the whole map for this answer. It isn't merged with
        // m_configuration, which keeps its values.
        return std::make_tuple(behaviour.reply.is_null() ? m_configuration : toConfiguration(behaviour.reply));
    });
}

void UserdataWiperService::UpdateConfiguration(sdbus::Result<> &&result, std::string name, int32_t value)
{
    m_methods.serve(std::move(result), "UpdateConfiguration", {json::value(name), json::value(value)},
                    [this, name, value](const StandIn::Behaviour &) {
                        // Adds a name that isn't there yet, so a client can set names that the
                        // settings never listed.
                        m_configuration[name] = value;
                        return std::tuple<>();
                    });
}

void UserdataWiperService::GetFilters(sdbus::Result<std::vector<std::string>> &&result)
{
    m_methods.serve(std::move(result), "GetFilters", {}, [this](const StandIn::Behaviour &behaviour) {
        // A configured reply hides the stored list, including filters added or removed since the
        // start.
        return std::make_tuple(behaviour.replyOr(m_filters));
    });
}

void UserdataWiperService::AddFilter(sdbus::Result<> &&result, std::string filter)
{
    m_methods.serve(std::move(result), "AddFilter", {json::value(filter)}, [this, filter](const StandIn::Behaviour &) {
        // A filter that is already there isn't added again and keeps its place: adding "a", "b"
        // and "a" leaves "a", "b".
        if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end())
            m_filters.push_back(filter);
        return std::tuple<>();
    });
}

void UserdataWiperService::RemoveFilter(sdbus::Result<> &&result, std::string filter)
{
    m_methods.serve(std::move(result), "RemoveFilter", {json::value(filter)},
                    [this, filter](const StandIn::Behaviour &) {
                        // Does nothing when the filter isn't in the list, so removing an unknown
                        // one isn't an error. Entries repeated in the settings all go at once.
                        std::erase(m_filters, filter);
                        return std::tuple<>();
                    });
}

} // namespace Platform
