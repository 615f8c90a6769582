#pragma once

#include <cstdint>
#include <gio/gio.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

/// Follows, for a long-running process, what the functions above would otherwise ask for each
/// event: who is logged in (the login manager's UserNew and UserRemoved, and its name on the bus),
/// the current user's uuid (the user manager's currentUserChanged and userRemoved, and its name),
/// and the last login user's GECOS uuid (changes of the environment file and of /etc/passwd).
/// While one exists, the functions answer from it and ask again only after such a change.
class UserDirectory {
public:
    /// Follows on the system bus, when it can be reached.
    UserDirectory();
    UserDirectory(const UserDirectory &) = delete;
    UserDirectory &operator=(const UserDirectory &) = delete;
    ~UserDirectory();

private:
    friend std::optional<std::string> current_user_uuid_from_manager();
    friend void get_current_user_uuid(std::string &uuid);

    static void onBusSignal(GDBusConnection *, const gchar *sender, const gchar *path, const gchar *interface,
                            const gchar *member, GVariant *parameters, gpointer self);
    static void onFileChanged(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent event, gpointer self);
    void subscribe(const char *sender, const char *interface, const char *member, const char *path, const char *arg0);
    void seedLoginManager();
    void followFile(const char *path);
    std::string ownerOf(const char *name) const;

    GDBusConnection *m_bus = nullptr;
    std::vector<guint> m_subscriptions;
    std::vector<GFileMonitor *> m_monitors;
    std::string m_loginOwner;
    std::string m_userManagerOwner;
    std::set<std::uint32_t> m_loggedIn;
    std::optional<std::string> m_uuid;
    std::optional<std::string> m_gecosUuid;
};

} // namespace Auditrelayd
