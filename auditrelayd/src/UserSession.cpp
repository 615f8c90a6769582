#include "UserSession.h"

#include "EventTable.h"
#include "ProcessInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <pwd.h>

namespace Auditrelayd {
namespace {

std::string &role()
{
    static std::string current = "role-unknown";
    return current;
}

// Whether the login manager lists anybody; false when it cannot be asked.
bool anybodyLoggedIn(GDBusConnection *bus)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListUsers",
        nullptr, G_VARIANT_TYPE("(a(uso))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_debug("Couldn't list logged-in users: %s", error->message);
        g_clear_error(&error);
        return false;
    }
    GVariant *users = g_variant_get_child_value(reply, 0);
    const bool any = g_variant_n_children(users) > 0;
    g_variant_unref(users);
    g_variant_unref(reply);
    return any;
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
        std::printf("Can't open environment file \"%s\": %s\n", EnvironmentFile, std::strerror(errno));
        std::fflush(stdout);
        return PrimaryUserId;
    }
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
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_warning("failed to establish connection: %s", error->message);
        g_clear_error(&error);
        return std::nullopt;
    }
    if (!anybodyLoggedIn(bus)) {
        g_warning("No users are logged in at the moment");
        g_object_unref(bus);
        return std::nullopt;
    }
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.kestraneos.usermanager", "/", "org.kestraneos.usermanager",
                                                  "currentUserUuid", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_debug("Couldn't get current user uuid: %s", error->message);
        g_clear_error(&error);
        return std::string();
    }
    const char *uuid = nullptr;
    g_variant_get(reply, "(&s)", &uuid);
    std::string result = valid_utf8_prefix(uuid, MaxUuidText);
    g_variant_unref(reply);
    return result;
}

void get_current_user_uuid(std::string &uuid)
{
    const std::optional<std::string> answer = current_user_uuid_from_manager();
    if (answer && !answer->empty()) {
        uuid = *answer;
        return;
    }
    const std::string fromGecos = valid_utf8_prefix(gecosUuid(last_login_uid()), MaxUuidText);
    if (!fromGecos.empty()) {
        uuid = fromGecos;
        return;
    }
    if (answer) {
        uuid = *answer;
        return;
    }
    g_warning("Couldn't get current user uuid: %s", "convert error");
}

} // namespace Auditrelayd
