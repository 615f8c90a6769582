#pragma once

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <memory>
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
std::string current_user_role();

/// The role an event of that type is recorded with: its own, or the current user's.
std::string get_event_role(std::uint32_t type);

/// Asks the user manager while somebody is logged in: nothing when nobody is (or the bus cannot
/// be reached), the empty text when the call fails. Waits for the bus: not for the thread that
/// reads the bus's messages.
std::optional<std::string> current_user_uuid_from_manager();

/// The current user's uuid, falling back to the last login user's GECOS field; leaves `uuid`
/// unchanged when neither knows it. Waits for the bus, as above.
void get_current_user_uuid(std::string &uuid);

/// The same without waiting, for the thread that reads the bus's messages: `done` gets the uuid
/// (or `uuid` as given, when nothing knows it) at once when it is known, else once the user
/// manager has answered, in the order asked, from a source of its own in that thread.
void get_current_user_uuid_async(std::string uuid, std::function<void(std::string uuid)> done);

/// Drops what waits in `get_current_user_uuid_async` unanswered, on the thread that asked, when
/// those who asked are going away.
void drop_user_uuid_waiters();

/// Follows, for a long-running process, what the functions above would otherwise ask for each
/// event: who is logged in (the login manager's UserNew and UserRemoved, and its name on the bus),
/// the current user's uuid (the user manager's currentUserChanged and userRemoved, and its name),
/// and the last login user's GECOS uuid (changes of the environment file and of /etc/passwd).
/// While one exists, the functions answer from it and ask again only after such a change. The bus
/// signals are taken where the bus library reads them, in the order of the connection's messages:
/// an event read after a login is recorded with what the login changed.
class UserDirectory {
public:
    /// Follows on the system bus, when it can be reached.
    UserDirectory();
    UserDirectory(const UserDirectory &) = delete;
    UserDirectory &operator=(const UserDirectory &) = delete;
    ~UserDirectory();

    struct State;

private:
    static void onFileChanged(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent event, gpointer state);
    void subscribe(const char *sender, const char *interface, const char *member, const char *path, const char *arg0);
    void followFile(const char *path);

    std::shared_ptr<State> m_state;
    GDBusConnection *m_bus = nullptr;
    guint m_filter = 0;
    std::vector<guint> m_subscriptions;
    std::vector<GFileMonitor *> m_monitors;
};

} // namespace Auditrelayd
