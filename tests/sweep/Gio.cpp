#include "Gio.h"

#include <cstdlib>
#include <stdexcept>

namespace Sweep {

Connection connectTo(const std::string &address)
{
    GError *raw = nullptr;
    Connection connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    Error error(raw);
    if (!connection)
        throw std::runtime_error("could not connect to " + address + ": " + error->message);
    // The sweep ends its callers itself; a bus that goes away must not end them silently.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

std::string addressOf(const std::string &bus)
{
    const char *variable = bus == "system" ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    const char *address = std::getenv(variable);
    if (!address || !*address)
        throw std::runtime_error(std::string(variable) + " is not set");
    return address;
}

Variant callBus(GDBusConnection *connection, const char *method, GVariant *arguments, const char *replyType,
                std::string *error)
{
    GError *raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE(replyType),
                                              G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &raw));
    Error failure(raw);
    if (failure && error)
        *error = failure->message;
    return reply;
}

std::optional<pid_t> processOf(GDBusConnection *connection, const std::string &name)
{
    const Variant reply = callBus(connection, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

std::optional<std::string> ownerOf(GDBusConnection *connection, const std::string &name)
{
    const Variant reply = callBus(connection, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
    if (!reply)
        return std::nullopt;
    const gchar *owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
}

} // namespace Sweep
