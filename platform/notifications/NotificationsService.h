#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <org.freedesktop.Notifications_adaptor.h>
#include <ru.zyl.Talvor.StandIn.NotificationsControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The platform's notification server: keeps the notifications it is given under ids of its own and
/// lists them; it emits its signals when a test says so through the control interface.
class NotificationsService final
    : public sdbus::AdaptorInterfaces<org::freedesktop::Notifications_adaptor,
                                      ru::zyl::Talvor::StandIn::NotificationsControl_adaptor> {
public:
    static constexpr const char *BusName = "ru.talvoros.Notifications";
    static constexpr const char *ObjectPath = "/org/freedesktop/Notifications";
    /// The standard name of a desktop notification server, owned too when the configuration's
    /// "ownStandardName" is true.
    static constexpr const char *StandardBusName = "org.freedesktop.Notifications";
    static constexpr const char *OwnStandardNameKey = "ownStandardName";

    using Hints = std::map<std::string, sdbus::Variant>;
    /// (application name, id, icon, summary, body, actions, hints, expire timeout)
    using Notification = sdbus::Struct<std::string, std::uint32_t, std::string, std::string, std::string,
                                       std::vector<std::string>, Hints, std::int32_t>;

    explicit NotificationsService(const StandIn::Host &host);
    ~NotificationsService();

private:
    void GetCapabilities(sdbus::Result<std::vector<std::string>> &&result) override;
    void Notify(sdbus::Result<std::uint32_t> &&result, std::string appName, uint32_t replacesId, std::string appIcon,
                std::string summary, std::string body, std::vector<std::string> actions, Hints hints,
                int32_t expireTimeout) override;
    void CloseNotification(sdbus::Result<> &&result, uint32_t id) override;
    void GetServerInformation(sdbus::Result<std::string, std::string, std::string, std::string> &&result) override;
    void GetNotifications(sdbus::Result<std::vector<Notification>> &&result, std::string appName) override;
    void GetNotificationsByCategory(sdbus::Result<std::vector<Notification>> &&result, std::string category) override;

    void sendNotificationClosed(const uint32_t &id, const uint32_t &reason) override;
    void sendActionInvoked(const uint32_t &id, const std::string &actionKey) override;
    void sendInputTextSet(const uint32_t &id, const std::string &input) override;

    template <typename Keep>
    std::vector<Notification> held(Keep keep) const;

    StandIn::ScriptedMethods m_methods;
    std::map<std::uint32_t, Notification> m_notifications;
    std::uint32_t m_lastId = 0;
};

} // namespace Platform
