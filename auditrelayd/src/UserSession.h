#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Auditrelayd {

constexpr const char *EnvironmentFile = "/etc/environment";
constexpr std::int32_t PrimaryUserId = 100000;

/// The role of a user id: primary (100000), secondary (100001-100007) or unknown.
const char *role_of_user(std::int32_t uid);

/// The user id of the last login, from "LAST_LOGIN_UID=" in the environment file; 100000 without one.
std::int32_t last_login_uid();

/// Sets the current user role from the last login user.
void init_user_role();
/// Switches the current user role after a user-change event ("UID=<id>").
void switch_user_role(const char *message);
const std::string &current_user_role();

/// The role an event of that type is recorded with: its own, or the current user's.
std::string get_event_role(std::uint32_t type);

/// Asks the user manager while somebody is logged in: nothing when nobody is (or the bus cannot
/// be reached), the empty text when the call fails.
std::optional<std::string> current_user_uuid_from_manager();

/// The current user's uuid, falling back to the last login user's GECOS field; leaves `uuid`
/// unchanged when neither knows it.
void get_current_user_uuid(std::string &uuid);

} // namespace Auditrelayd
