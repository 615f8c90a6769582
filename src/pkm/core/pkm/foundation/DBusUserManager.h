#pragma once

#include "foundation/IUserManager.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Common {

/// The current user as the platform's user-manager service on the system bus names it. When the
/// service cannot be reached at construction, every call fails with a "(bad dbus proxy)" error.
class DBusUserManager : public IUserManager {
public:
    /// Never throws; a failure to make the proxy is logged.
    DBusUserManager();
    ~DBusUserManager() override;

    /// A D-Bus failure of the call reaches the caller as sdbus::Error.
    uint32_t currentUserId() const;
    std::string currentUserName() const;
    bool isCurrentUserAdministrator() const override;

private:
    class Proxy;
    std::unique_ptr<Proxy> m_proxy;
};

} // namespace Common
