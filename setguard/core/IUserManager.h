#pragma once

#include "core/UserId.h"

#include <string>
#include <vector>

namespace Setguard::Core {

/// The device's users, which one is current, and how their names and ids map onto each other.
class IUserManager {
public:
    virtual ~IUserManager() = default;

    virtual std::vector<std::string> users() const = 0;
    /// Throws Error Internal when the user can't be found out.
    virtual UserId currentUser() = 0;
    virtual bool hasUser(UserId id) const = 0;
    /// Throws Error Internal for an id that is not listed.
    virtual std::string userName(UserId id) const = 0;
    /// Throws Error Internal for a name that is not listed.
    virtual UserId userId(const std::string &name) const = 0;
};

} // namespace Setguard::Core
