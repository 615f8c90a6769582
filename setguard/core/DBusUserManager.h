#pragma once

#include "core/IUserManager.h"

#include <memory>
#include <org.kestraneos.usermanager_proxy.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Setguard::Core {

/// The users as the platform's user manager tells them: listed once at construction, followed
/// through "userAdded" afterwards; the current user is asked at every call.
class DBusUserManager final : public IUserManager {
public:
    static constexpr const char *ServiceName = "org.kestraneos.usermanager";
    static constexpr const char *ObjectPath = "/";

    struct UserEntry {
        std::string name;
        UserId id;
    };

    /// Never throws: a service that does not answer leaves the list with what was obtained.
    explicit DBusUserManager(sdbus::IConnection &connection);
    ~DBusUserManager() override;

    std::vector<std::string> users() const override;
    UserId currentUser() override;
    bool hasUser(UserId id) const override;
    std::string userName(UserId id) const override;
    UserId userId(const std::string &name) const override;

private:
    class Proxy;

    void add(const sdbus::Struct<std::string, std::string, std::uint32_t> &record);

    std::vector<UserEntry> m_users;
    std::unique_ptr<Proxy> m_proxy;
};

} // namespace Setguard::Core
