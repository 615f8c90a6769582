#pragma once

namespace Common {

/// Who uses the device, as far as the package manager's decisions need it.
class IUserManager {
public:
    virtual ~IUserManager() = default;

    virtual bool isCurrentUserAdministrator() const = 0;
};

} // namespace Common
