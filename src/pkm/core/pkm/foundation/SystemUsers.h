#pragma once

#include "foundation/SystemGroup.h"
#include "foundation/SystemUser.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// Lookups in the system's user and group databases. They never throw for a missing entry: they log
/// a warning (an info record for an unreadable file) and answer nothing. Nothing is cached.
namespace Common {

std::optional<SystemGroup> groupById(uint32_t id);
/// The record keeps the name as asked for.
std::optional<SystemGroup> groupByName(std::string name);
/// The group named by "PKM_ADMIN_GROUP_NAME" (also when empty), else "kestrane-system".
std::optional<SystemGroup> administratorGroup();

/// The user with its groups; a group missing from the group database is left out (and logged).
std::optional<SystemUser> userById(uint32_t id);
/// The ids of a user's primary group and of every group it belongs to (the primary one included),
/// as the kernel grants them at login.
struct UserGroupIds {
    uint32_t primaryGroup = 0;
    std::vector<uint32_t> groups;
};
/// Logs and answers nothing for an unknown user, as userById does.
std::optional<UserGroupIds> userGroupIds(uint32_t id);

/// The ids a user's new files get.
struct UserFileIds {
    uint32_t user = 0;
    uint32_t primaryGroup = 0;
};
/// Logs a warning and answers nothing for an unknown name.
std::optional<UserFileIds> userFileIdsByName(const std::string &name);

/// The owner of the file, links followed.
std::optional<SystemUser> fileOwner(const std::filesystem::path &path);
/// The user whose id "PKM_ROOT_USER_ID" holds (0 when unset or not a number).
std::optional<SystemUser> rootUser();

} // namespace Common
