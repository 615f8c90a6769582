/*
 * Reads and changes application settings kept in layers: the schema, the global values over it,
 * and one user's values on top. A read merges them in that order, while a change is validated
 * against the schema and then written to the user's layer or the global one. Both first make sure
 * that the application is managed and turn the optional user id into a definite one. Errors from
 * validation keep their code, and other exceptions during the work are rethrown as Internal with
 * the application named.
 */
#include "core/ConfigManager.h"

#include "core/ConfigOperation.h"
#include "core/Error.h"

#include <common/Log.h>

namespace Setguard::Core {

// The storage gets a copy of users before the pointer is moved into m_users, which needs m_storage
// to be declared first, as members are initialised in declaration order.
ConfigManager::ConfigManager(std::shared_ptr<IConfiguration> configuration, std::shared_ptr<IUserManager> users)
    : m_storage(std::move(configuration), users)
    , m_users(std::move(users))
{
}

const std::vector<std::string> &ConfigManager::applications() const
{
    return m_storage.applications();
}

bool ConfigManager::isManaged(const std::string &applicationId) const
{
    return m_storage.contains(applicationId);
}

bool ConfigManager::hasSchema(const std::string &applicationId) const
{
    return m_storage.hasSchema(applicationId);
}

bool ConfigManager::addApplication(const std::string &applicationId)
{
    try {
        // A missing schema is an ordinary false; only an exception becomes an Internal error.
        if (!hasSchema(applicationId))
            return false;
        return m_storage.addApplication(applicationId);
    } catch (const std::exception &e) {
        throw Error(ErrorCode::Internal, "Failed to add application '" + applicationId + "': " + e.what());
    }
}

// Touches no stored settings: the answer is only whether a schema is found now.
bool ConfigManager::upgradeApplication(const std::string &applicationId)
{
    return hasSchema(applicationId);
}

bool ConfigManager::removeApplication(const std::string &applicationId)
{
    try {
        // No schema is asked for, so an application whose schema is already gone can still be
        // removed.
        return m_storage.removeApplication(applicationId);
    } catch (const std::exception &e) {
        throw Error(ErrorCode::Internal, "Failed to remove application '" + applicationId + "': " + e.what());
    }
}

Types::Managed::Config ConfigManager::getConfiguration(const std::string &applicationId, std::optional<UserId> userId)
{
    // Both checks stay outside the try block, so that NotConfigurable and InvalidUserId reach the
    // caller instead of being wrapped as Internal.
    checkManaged(applicationId);
    const UserId user = checkedUser(userId);
    try {
        auto schema = m_storage.readSchema(applicationId);
        // The later merge wins, so the global values must go in before the user's. For AllUsers
        // the user layer is left out and the result shows the global values.
        ConfigOperation::merge(schema, m_storage.readGlobalSettings(applicationId));
        if (user != AllUsers)
            ConfigOperation::merge(schema, m_storage.readUserSettings(applicationId, m_users->userName(user)));
        return schema;
    } catch (const std::exception &e) {
        throw Error(ErrorCode::Internal, "Failed to get configuration for application '" + applicationId +
                                             "' and user with id '" + signedText(user) + "': " + e.what());
    }
}

void ConfigManager::changeConfiguration(const std::string &applicationId, Types::Mini::Config changes,
                                        Types::Initiator initiator, std::optional<UserId> userId)
{
    checkManaged(applicationId);
    const UserId user = checkedUser(userId);
    // Comes after the checks, so an empty change still reports an unmanaged application or a bad
    // user.
    if (changes.empty())
        return;
    try {
        // The validator is a member and outlives the call, so errors left by an earlier change are
        // dropped before its list is read.
        m_validator.clearErrors();
        m_validator.validateConfig(m_storage.readSchema(applicationId), changes, initiator);
        // All changes are validated before the first write, so one bad value stores nothing. Only
        // the first error is reported, under its own code.
        if (!m_validator.errors().empty()) {
            const Error &first = m_validator.errors().front();
            throw Error(static_cast<ErrorCode>(first.code().value()), "Failed to validate configuration for application '" +
                                                                          applicationId + "': " + first.what());
        }
        store(applicationId, changes, initiator, user);
    } catch (const Error &) {
        // Without this handler the one below would turn the validation error into Internal.
        throw;
    } catch (const std::exception &e) {
        throw Error(ErrorCode::Internal, "Failed to update configuration for application '" + applicationId +
                                             "' and user with id '" + signedText(user) + "': " + e.what());
    }
}

void ConfigManager::store(const std::string &applicationId, const Types::Mini::Config &changes,
                          Types::Initiator initiator, UserId userId)
{
    if (userId != AllUsers) {
        const std::string name = m_users->userName(userId);
        // The stored values are read and merged first, so that keys outside the change survive the
        // write.
        auto values = m_storage.readUserSettings(applicationId, name);
        ConfigOperation::merge(values, changes);
        m_storage.writeUserSettings(values, applicationId, name, userId);
        return;
    }
    auto global = m_storage.readGlobalSettings(applicationId);
    ConfigOperation::merge(global, changes);
    m_storage.writeGlobalSettings(global, applicationId);
    // For other initiators the change ends at the global layer, and a value the user has set still
    // wins when the configuration is read.
    if (initiator != Types::Initiator::Admin)
        return;
    // The administrator's change for all users also overrides what each user set for these keys.
    // Homes belong to their users: one that cannot be read or written is skipped, so that a link
    // planted there keeps neither the change nor its announcement from everyone else.
    for (const auto &name : m_users->users()) {
        // The global values are already written, so a home that fails here does not undo the
        // change. The id lookup is inside the block too, so its failure also skips just this user.
        try {
            const auto values = ConfigOperation::adminDiff(m_storage.readUserSettings(applicationId, name), changes);
            m_storage.writeUserSettings(values, applicationId, name, m_users->userId(name));
        } catch (const std::exception &e) {
            Common::Log(Common::LogLevel::Error)
                << "Skipping the home of user '" << name << "' (" << m_storage.userSettingsPlace(applicationId, name)
                << ") for application '" << applicationId << "': " << e.what();
        }
    }
}

void ConfigManager::checkManaged(const std::string &applicationId) const
{
    if (!isManaged(applicationId))
        throw Error(ErrorCode::NotConfigurable, "Application '" + applicationId + "' does not support configuration");
}

UserId ConfigManager::checkedUser(std::optional<UserId> userId)
{
    // A missing id means the current user, not all users.
    if (!userId)
        return m_users->currentUser();
    // Tested before the range check, so AllUsers passes whatever its number is.
    if (*userId == AllUsers)
        return AllUsers;
    // The id is judged as a signed 32-bit number: 0 is refused, and so is 2147483648, which reads
    // as -2147483648. Only positive ids are looked up among the users.
    if (static_cast<std::int32_t>(*userId) <= 0)
        throw Error(ErrorCode::InvalidUserId, "Invalid userId: " + signedText(*userId));
    if (!m_users->hasUser(*userId))
        throw Error(ErrorCode::InvalidUserId, "User with id=" + signedText(*userId) + " does not exist");
    return *userId;
}

} // namespace Setguard::Core
