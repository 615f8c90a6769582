#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <map>
#include <org.kestraneos.usermanager_adaptor.h>
#include <ru.zyl.Talvor.StandIn.UserManagerControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>
#include <vector>

namespace Platform {

/// The platform's user manager: tells who the device's users are and which one is current, and
/// announces users that a test adds through the control interface.
class UserManagerService final : public sdbus::AdaptorInterfaces<org::kestraneos::usermanager_adaptor,
                                                                 ru::zyl::Talvor::StandIn::UserManagerControl_adaptor> {
public:
    static constexpr const char *BusName = "org.kestraneos.usermanager";
    static constexpr const char *ObjectPath = "/";
    /// The first user of a device, who is current unless the configuration says otherwise.
    static constexpr std::uint32_t DefaultCurrentUser = 100000;
    /// The configuration key of the user list: [{"name": "alice", "id": 100000}, ...].
    static constexpr const char *UsersKey = "users";
    /// The configuration key of the users' locales: {"100001": "de_DE", ...}.
    static constexpr const char *LocalesKey = "locales";
    /// The locale of a user the configuration gives none.
    static constexpr const char *DefaultLocale = "en_US";

    using UserRecord = sdbus::Struct<std::string, std::string, std::uint32_t>;

    explicit UserManagerService(const StandIn::Host &host);
    ~UserManagerService();

    /// The users of the configuration; throws StandIn::SettingsError naming what does not fit.
    /// What currentUserUuid answers for a user unless scripted: the id in the uuid's last field.
    static std::string defaultUuid(std::uint32_t uid);

    static std::vector<UserRecord> configuredUsers(const StandIn::Settings &settings);
    /// The locales of the configuration by user id; throws StandIn::SettingsError naming what does not fit.
    static std::map<std::uint32_t, std::string> configuredLocales(const StandIn::Settings &settings);

private:
    void currentUser(sdbus::Result<std::uint32_t> &&result) override;
    void currentUserUuid(sdbus::Result<std::string> &&result) override;
    void users(sdbus::Result<std::vector<UserRecord>> &&result) override;
    void getUserLocale(sdbus::Result<std::string> &&result, std::uint32_t uid) override;
    void updateSystemLocales(sdbus::Result<> &&result) override;
    void addUser(const std::string &name, const std::string &details, const std::uint32_t &uid) override;
    void changeCurrentUser(const std::uint32_t &uid) override;
    void removeUser(const std::uint32_t &uid) override;
    void sendAboutToChangeCurrentUser(const std::uint32_t &uid) override;
    void sendCurrentUserChangeFailed(const std::uint32_t &uid) override;

    StandIn::ScriptedMethods m_methods;
    std::vector<UserRecord> m_users;
    std::map<std::uint32_t, std::string> m_locales;
    std::uint32_t m_currentUser = DefaultCurrentUser;
};

} // namespace Platform
