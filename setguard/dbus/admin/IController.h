#pragma once

#include "types/Enums.h"
#include "types/ManagedConfig.h"
#include "types/MiniConfig.h"

#include <string>
#include <vector>

namespace Setguard::DBus::Admin {

/// The device-management service's account, which may act as the administrator besides root.
inline constexpr const char *DefaultManagementAccount = "kestrane-mdm";

/// What the administrator's object asks of the daemon. The user id is the bus's signed value, -1
/// standing for all users.
class IController {
public:
    virtual ~IController() = default;

    virtual std::vector<std::string> getApplications() = 0;
    virtual Types::Managed::Config getConfiguration(const std::string &applicationId, const int &userId) = 0;
    virtual void changeConfiguration(const std::string &applicationId, const int &userId, Types::Initiator initiator,
                                     Types::Mini::Config configuration) = 0;
};

} // namespace Setguard::DBus::Admin
