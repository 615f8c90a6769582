/*
 * Puts a validator, a settings storage and a shared user manager behind IConfigManager, the
 * interface through which the Mediator drives it. Reading returns a whole schema tree with the
 * stored values laid in, not bare values; writing takes a tree of changes together with who
 * started them and for which user.
 */
#pragma once

#include "core/IConfigManager.h"
#include "core/IConfiguration.h"
#include "core/IUserManager.h"
#include "core/SettingsStorage.h"
#include "types/Validator.h"

#include <memory>

namespace Setguard::Core {

/// The daemon's logic: lays stored values over an application's schema, and validates and stores
/// changes of administrators (for one user or all) and of applications (for the current user).
class ConfigManager final : public IConfigManager {
public:
    ConfigManager(std::shared_ptr<IConfiguration> configuration, std::shared_ptr<IUserManager> users);

    const std::vector<std::string> &applications() const override;
    bool isManaged(const std::string &applicationId) const override;
    bool hasSchema(const std::string &applicationId) const override;
    bool addApplication(const std::string &applicationId) override;
    bool upgradeApplication(const std::string &applicationId) override;
    // Can throw after the application has already left the list, so a caller that catches asks
    // isManaged again, as Mediator::onRemove does.
    bool removeApplication(const std::string &applicationId) override;
    // The default for userId repeats the interface's, because a default argument follows the
    // static type of the call and not the override.
    Types::Managed::Config getConfiguration(const std::string &applicationId,
                                            std::optional<UserId> userId = std::nullopt) override;
    void changeConfiguration(const std::string &applicationId, Types::Mini::Config changes,
                             Types::Initiator initiator, std::optional<UserId> userId = std::nullopt) override;

private:
    void checkManaged(const std::string &applicationId) const;
    UserId checkedUser(std::optional<UserId> userId);
    void store(const std::string &applicationId, const Types::Mini::Config &changes, Types::Initiator initiator,
               UserId userId);

    Types::Validator m_validator;
    SettingsStorage m_storage;
    std::shared_ptr<IUserManager> m_users;
};

} // namespace Setguard::Core
