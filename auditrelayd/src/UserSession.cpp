#include "UserSession.h"

#include "EventTable.h"
#include "ProcessInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <pwd.h>
#include <utility>

namespace Auditrelayd {
namespace {

constexpr const char *LoginManager = "org.freedesktop.login1";
constexpr const char *LoginManagerPath = "/org/freedesktop/login1";
constexpr const char *LoginManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char *UserManager = "org.kestraneos.usermanager";
constexpr const char *PasswordFile = "/etc/passwd";

std::string &role()
{
    static std::string current = "role-unknown";
    return current;
}

UserDirectory *&directory()
{
    static UserDirectory *current = nullptr;
    return current;
}

// A condition worth a line in the log when it begins, not again for every event while it lasts.
class Condition {
public:
    bool begins() { return !std::exchange(m_on, true); }
    void ends() { m_on = false; }

private:
    bool m_on = false;
};

Condition noSystemBus;
Condition nobodyLoggedIn;
Condition noEnvironmentFile;
Condition noUuid;

std::string askUserManager(GDBusConnection *bus)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, UserManager, "/", UserManager, "currentUserUuid", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_debug("Couldn't get current user uuid: %s", error->message);
        g_clear_error(&error);
        return {};
    }
    const char *uuid = nullptr;
    g_variant_get(reply, "(&s)", &uuid);
    std::string result = valid_utf8_prefix(uuid, MaxUuidText);
    g_variant_unref(reply);
    return result;
}

// The uids the login manager lists; nothing when it cannot be asked.
std::set<std::uint32_t> listLoggedIn(GDBusConnection *bus)
{
    std::set<std::uint32_t> uids;
    GError *error = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(bus, LoginManager, LoginManagerPath, LoginManagerInterface, "ListUsers", nullptr,
                                    G_VARIANT_TYPE("(a(uso))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_debug("Couldn't list logged-in users: %s", error->message);
        g_clear_error(&error);
        return uids;
    }
    GVariantIter *users = nullptr;
    g_variant_get(reply, "(a(uso))", &users);
    guint32 uid = 0;
    while (g_variant_iter_next(users, "(u&s&o)", &uid, nullptr, nullptr))
        uids.insert(uid);
    g_variant_iter_free(users);
    g_variant_unref(reply);
    return uids;
}

std::string gecosUuid(std::int32_t uid)
{
    const passwd *entry = getpwuid(static_cast<uid_t>(uid));
    if (!entry || !entry->pw_gecos)
        return {};
    gchar **fields = g_strsplit(entry->pw_gecos, ",", -1);
    std::string uuid = fields[0] && fields[1] ? fields[1] : "";
    g_strfreev(fields);
    return uuid;
}

std::string lastLoginGecosUuid()
{
    return valid_utf8_prefix(gecosUuid(last_login_uid()), MaxUuidText);
}

} // namespace

const char *role_of_user(std::int32_t uid)
{
    if (uid == PrimaryUserId)
        return "role-primary-user";
    if (uid > PrimaryUserId && uid <= PrimaryUserId + 7)
        return "role-secondary-user";
    return "role-unknown";
}

std::int32_t last_login_uid()
{
    FILE *file = std::fopen(EnvironmentFile, "re");
    if (!file) {
        if (noEnvironmentFile.begins()) {
            std::printf("Can't open environment file \"%s\": %s\n", EnvironmentFile, std::strerror(errno));
            std::fflush(stdout);
        }
        return PrimaryUserId;
    }
    noEnvironmentFile.ends();
    char line[4096];
    std::int32_t uid = PrimaryUserId;
    while (std::fgets(line, sizeof line, file)) {
        int value = 0;
        if (std::sscanf(line, "LAST_LOGIN_UID=%d", &value) == 1) {
            uid = value;
            break;
        }
    }
    std::fclose(file);
    return uid;
}

void init_user_role()
{
    role() = role_of_user(last_login_uid());
}

void switch_user_role(const char *message)
{
    int uid = -1;
    if (!message || std::sscanf(message, "UID=%d", &uid) != 1) {
        g_warning("Can't parse UID in the ROLE_SWITCH event.\n");
        uid = -1;
    }
    role() = role_of_user(uid);
}

const std::string &current_user_role()
{
    return role();
}

std::string get_event_role(std::uint32_t type)
{
    if (type < EventTypeCount && event_types()[type].role)
        return event_types()[type].role;
    return role();
}

std::optional<std::string> current_user_uuid_from_manager()
{
    if (UserDirectory *followed = directory()) {
        if (followed->m_loggedIn.empty()) {
            if (nobodyLoggedIn.begins())
                g_warning("No users are logged in at the moment");
            return std::nullopt;
        }
        nobodyLoggedIn.ends();
        if (!followed->m_uuid)
            followed->m_uuid = askUserManager(followed->m_bus);
        return followed->m_uuid;
    }
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        if (noSystemBus.begins())
            g_warning("failed to establish connection: %s", error->message);
        g_clear_error(&error);
        return std::nullopt;
    }
    noSystemBus.ends();
    if (listLoggedIn(bus).empty()) {
        if (nobodyLoggedIn.begins())
            g_warning("No users are logged in at the moment");
        g_object_unref(bus);
        return std::nullopt;
    }
    nobodyLoggedIn.ends();
    std::string uuid = askUserManager(bus);
    g_object_unref(bus);
    return uuid;
}

void get_current_user_uuid(std::string &uuid)
{
    const std::optional<std::string> answer = current_user_uuid_from_manager();
    if (answer && !answer->empty()) {
        noUuid.ends();
        uuid = *answer;
        return;
    }
    UserDirectory *followed = directory();
    if (followed && !followed->m_gecosUuid)
        followed->m_gecosUuid = lastLoginGecosUuid();
    const std::string fromGecos = followed ? *followed->m_gecosUuid : lastLoginGecosUuid();
    if (!fromGecos.empty()) {
        noUuid.ends();
        uuid = fromGecos;
        return;
    }
    if (answer) {
        noUuid.ends();
        uuid = *answer;
        return;
    }
    if (noUuid.begins())
        g_warning("Couldn't get current user uuid: %s", "convert error");
}

UserDirectory::UserDirectory()
{
    GError *error = nullptr;
    m_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!m_bus) {
        if (noSystemBus.begins())
            g_warning("failed to establish connection: %s", error->message);
        g_clear_error(&error);
        return;
    }
    // Subscribed before the first look, so that no change between the two goes unseen: changes
    // that the first look already holds only come again.
    subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
              LoginManager);
    subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", UserManager);
    subscribe(LoginManager, LoginManagerInterface, "UserNew", LoginManagerPath, nullptr);
    subscribe(LoginManager, LoginManagerInterface, "UserRemoved", LoginManagerPath, nullptr);
    subscribe(UserManager, UserManager, "currentUserChanged", "/", nullptr);
    subscribe(UserManager, UserManager, "userRemoved", "/", nullptr);
    followFile(EnvironmentFile);
    followFile(PasswordFile);
    m_loginOwner = ownerOf(LoginManager);
    m_userManagerOwner = ownerOf(UserManager);
    seedLoginManager();
    directory() = this;
}

UserDirectory::~UserDirectory()
{
    if (directory() == this)
        directory() = nullptr;
    for (guint id : m_subscriptions)
        g_dbus_connection_signal_unsubscribe(m_bus, id);
    for (GFileMonitor *monitor : m_monitors) {
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);
    }
    if (m_bus)
        g_object_unref(m_bus);
}

void UserDirectory::subscribe(const char *sender, const char *interface, const char *member, const char *path,
                              const char *arg0)
{
    m_subscriptions.push_back(g_dbus_connection_signal_subscribe(m_bus, sender, interface, member, path, arg0,
                                                                 G_DBUS_SIGNAL_FLAGS_NONE, onBusSignal, this, nullptr));
}

std::string UserDirectory::ownerOf(const char *name) const
{
    GVariant *reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply)
        return {};
    const char *owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
}

void UserDirectory::seedLoginManager()
{
    m_loggedIn = m_loginOwner.empty() ? std::set<std::uint32_t>() : listLoggedIn(m_bus);
    g_debug("%zu users are logged in.", m_loggedIn.size());
}

void UserDirectory::followFile(const char *path)
{
    GFile *file = g_file_new_for_path(path);
    GFileMonitor *monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (!monitor) {
        g_warning("Can't follow changes of %s.", path);
        return;
    }
    // Every change counts at once: a change held back could leave a stale uuid behind it.
    g_file_monitor_set_rate_limit(monitor, 0);
    g_signal_connect(monitor, "changed", G_CALLBACK(onFileChanged), this);
    m_monitors.push_back(monitor);
}

// Signals count only from the bus itself and from the present owners of the names they claim;
// anybody else could send them to the journal directly.
void UserDirectory::onBusSignal(GDBusConnection *, const gchar *sender, const gchar *, const gchar *interface,
                                const gchar *member, GVariant *parameters, gpointer data)
{
    auto *self = static_cast<UserDirectory *>(data);
    const std::string from = sender ? sender : "";
    if (g_strcmp0(member, "NameOwnerChanged") == 0) {
        if (from != "org.freedesktop.DBus" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
            return;
        const char *name = nullptr;
        const char *owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &owner);
        if (g_strcmp0(name, LoginManager) == 0) {
            self->m_loginOwner = owner;
            self->seedLoginManager();
        } else if (g_strcmp0(name, UserManager) == 0) {
            self->m_userManagerOwner = owner;
        }
        self->m_uuid.reset();
        return;
    }
    if (g_strcmp0(interface, LoginManagerInterface) == 0) {
        guint32 uid = 0;
        if (from.empty() || from != self->m_loginOwner || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uo)")))
            return;
        g_variant_get(parameters, "(u&o)", &uid, nullptr);
        if (g_strcmp0(member, "UserNew") == 0)
            self->m_loggedIn.insert(uid);
        else
            self->m_loggedIn.erase(uid);
        g_debug("%zu users are logged in.", self->m_loggedIn.size());
        self->m_uuid.reset();
        return;
    }
    if (!from.empty() && from == self->m_userManagerOwner)
        self->m_uuid.reset();
}

void UserDirectory::onFileChanged(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer data)
{
    static_cast<UserDirectory *>(data)->m_gecosUuid.reset();
}

} // namespace Auditrelayd
