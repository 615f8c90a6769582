#pragma once
// A GDBus connection to the bus at ADDRESS, as the journal benchmark's programs open it; a program
// that cannot connect says why under its own name and ends.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

inline GDBusConnection *connectToBus(const char *address, const char *program)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "%s: %s\n", program, error->message);
        std::exit(1);
    }
    return bus;
}
