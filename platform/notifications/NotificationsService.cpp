/*
 * Serves the desktop notification interface from an in-memory map of notifications keyed by id.
 * Incoming calls go through m_methods, which passes the scripted behaviour to a callback that
 * builds the reply; Notify also stores the notification there. The listing methods filter the same
 * map through held. The send methods come from the control interface and emit signals, and closing
 * by either route removes the entry from the map.
 */
#include "notifications/NotificationsService.h"

#include "standin/DBusJson.h"

#include <boost/json/array.hpp>

namespace json = boost::json;

namespace Platform {
namespace {

using StandIn::ReplyType;

json::array toJson(const std::vector<std::string> &texts)
{
    json::array items;
    for (const auto &text : texts)
        items.emplace_back(text);
    return items;
}

// A missing hint and a hint of another type both give an empty string. The type is checked first
// because reading a variant as the wrong type throws.
std::string stringHint(const NotificationsService::Hints &hints, const std::string &key)
{
    const auto found = hints.find(key);
    return found != hints.end() && found->second.containsValueOfType<std::string>() ? found->second.get<std::string>()
                                                                                    : std::string();
}

} // namespace

NotificationsService::NotificationsService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), org::freedesktop::Notifications_adaptor::INTERFACE_NAME, host,
                {{"GetCapabilities", ReplyType::StringList},
                 {"Notify", ReplyType::UInt32},
                 {"CloseNotification", ReplyType::None},
                 {"GetServerInformation", ReplyType::None},
                 {"GetNotifications", ReplyType::None},
                 {"GetNotificationsByCategory", ReplyType::None}})
{
    registerAdaptor();
    // Standing alone in front of its clients, without the runtime manager, it is reached by the
    // standard name as well.
    const auto *standard = host.settings.find(OwnStandardNameKey);
    // Leaving the setting out means false; a value of another type, such as the string "true", is
    // refused rather than converted.
    if (standard && !standard->is_bool())
        throw StandIn::SettingsError(std::string(OwnStandardNameKey) + ": must be true or false");
    // The object is already registered here, so a client that finds the service by this name also
    // finds the object.
    if (standard && standard->get_bool())
        host.connection.requestName(StandardBusName);
}

NotificationsService::~NotificationsService()
{
    unregisterAdaptor();
}

void NotificationsService::GetCapabilities(sdbus::Result<std::vector<std::string>> &&result)
{
    m_methods.serve(std::move(result), "GetCapabilities", {}, [](const StandIn::Behaviour &behaviour) {
        return std::tuple(behaviour.replyOr<std::vector<std::string>>({"actions", "body"}));
    });
}

void NotificationsService::Notify(sdbus::Result<std::uint32_t> &&result, std::string appName, uint32_t replacesId,
                                  std::string appIcon, std::string summary, std::string body,
                                  std::vector<std::string> actions, Hints hints, int32_t expireTimeout)
{
    json::array arguments{appName,      replacesId, appIcon, summary, body, toJson(actions), StandIn::toJson(hints),
                          expireTimeout};
    m_methods.serve(std::move(result), "Notify", std::move(arguments), [&](const StandIn::Behaviour &behaviour) {
        // A notification it holds is replaced under its id; anything else is a new one.
        const std::uint32_t own = m_notifications.count(replacesId) ? replacesId : ++m_lastId;
        // The id chosen above is the default and a scripted reply overrides it. With m_lastId at
        // 4, replacing 3 while it is held keeps 3; replacing 7 when it is not held gives 5, not 7.
        // The notification is stored under the final id, the same one the client is told, so that
        // a later close finds it.
        const std::uint32_t id = behaviour.replyOr<std::uint32_t>(own);
        m_notifications[id] = Notification(appName, id, appIcon, summary, body, actions, hints, expireTimeout);
        return std::tuple(id);
    });
}

void NotificationsService::CloseNotification(sdbus::Result<> &&result, uint32_t id)
{
    // Removed before the call is served, so the removal does not depend on the scripted answer. An
    // unknown id changes nothing.
    m_notifications.erase(id);
    m_methods.serve(std::move(result), "CloseNotification", {id});
}

void NotificationsService::GetServerInformation(
    sdbus::Result<std::string, std::string, std::string, std::string> &&result)
{
    m_methods.serve(std::move(result), "GetServerInformation", {}, [](const StandIn::Behaviour &) {
        // Server name, vendor, version and specification version, in the order the standard sets.
        // The behaviour parameter is ignored, so these values are fixed.
        return std::tuple(std::string("notifications-standin"), std::string("Talvor"), std::string("1.0"),
                          std::string("1.2"));
    });
}

// Copies the notifications that keep accepts, in ascending order of id because the map is sorted.
// The template can be defined here since both of its callers are in this file.
template <typename Keep>
std::vector<NotificationsService::Notification> NotificationsService::held(Keep keep) const
{
    std::vector<Notification> list;
    for (const auto &[id, notification] : m_notifications) {
        if (keep(notification))
            list.push_back(notification);
    }
    return list;
}

void NotificationsService::GetNotifications(sdbus::Result<std::vector<Notification>> &&result, std::string appName)
{
    // An empty name lists every notification.
    m_methods.serve(std::move(result), "GetNotifications", {appName}, [&](const StandIn::Behaviour &) {
        // Field 0 of a Notification is the application name, compared exactly.
        return std::tuple(held([&](const Notification &n) { return appName.empty() || n.get<0>() == appName; }));
    });
}

void NotificationsService::GetNotificationsByCategory(sdbus::Result<std::vector<Notification>> &&result,
                                                      std::string category)
{
    m_methods.serve(std::move(result), "GetNotificationsByCategory", {category}, [&](const StandIn::Behaviour &) {
        // Field 6 holds the hints. A notification without a category reads as an empty string, so
        // asking for an empty category lists those.
        return std::tuple(held([&](const Notification &n) { return stringHint(n.get<6>(), "category") == category; }));
    });
}

// The entry goes before the signal, so a client that lists notifications on receiving it no longer
// finds this one. The signal is sent even if the id was not held.
void NotificationsService::sendNotificationClosed(const uint32_t &id, const uint32_t &reason)
{
    m_notifications.erase(id);
    emitNotificationClosed(id, reason);
}

// Only emits the signal: the id is not checked against the map and the notification stays held.
void NotificationsService::sendActionInvoked(const uint32_t &id, const std::string &actionKey)
{
    emitActionInvoked(id, actionKey);
}

void NotificationsService::sendInputTextSet(const uint32_t &id, const std::string &input)
{
    emitInputTextSet(id, input);
}

} // namespace Platform
