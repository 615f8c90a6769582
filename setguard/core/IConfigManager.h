#pragma once

#include "core/UserId.h"
#include "types/Enums.h"
#include "types/ManagedConfig.h"
#include "types/MiniConfig.h"

#include <optional>
#include <string>
#include <vector>

namespace Setguard::Core {

/// Which applications are managed, what their configuration is for a user, and changes to it.
/// Every failure is an Error. A user id left out means the current user; AllUsers means the
/// global settings only.
class IConfigManager {
public:
    virtual ~IConfigManager() = default;

    virtual const std::vector<std::string> &applications() const = 0;
    virtual bool isManaged(const std::string &applicationId) const = 0;
    virtual bool hasSchema(const std::string &applicationId) const = 0;
    virtual bool addApplication(const std::string &applicationId) = 0;
    virtual bool upgradeApplication(const std::string &applicationId) = 0;
    virtual bool removeApplication(const std::string &applicationId) = 0;
    virtual Types::Managed::Config getConfiguration(const std::string &applicationId,
                                                    std::optional<UserId> userId = std::nullopt) = 0;
    virtual void changeConfiguration(const std::string &applicationId, Types::Mini::Config changes,
                                     Types::Initiator initiator, std::optional<UserId> userId = std::nullopt) = 0;
};

} // namespace Setguard::Core
