// journal-bench-query ADDRESS FIRST TYPE: applies the filter "type=TYPE;" and reads every event
// after id FIRST page by page with getEventsAfterId, each time after the last id it received;
// prints how many it received.
// journal-bench-query ADDRESS FIRST: prints every event after id FIRST as text, one a line.
#include "GioBus.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GVariant *call(GDBusConnection *bus, const char *method, GVariant *arguments, const char *replyType)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, "ru.zylnet.SystemLogs", "/ru/zylnet/SystemLogs",
                                                  "ru.zylnet.SystemLogs", method, arguments, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "%s failed: %s\n", method, error->message);
        std::exit(1);
    }
    return reply;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: journal-bench-query ADDRESS FIRST [TYPE]\n");
        return 2;
    }
    GDBusConnection *bus = connectToBus(argv[1], "journal-bench-query");
    guint64 after = g_ascii_strtoull(argv[2], nullptr, 10);
    const bool filtered = argc == 4;
    if (filtered) {
        const std::string filter = std::string("type=") + argv[3] + ";";
        GVariant *reply = call(bus, "applyFilter", g_variant_new("(s)", filter.c_str()), "(i)");
        gint32 status = -1;
        g_variant_get(reply, "(i)", &status);
        g_variant_unref(reply);
        if (status != 0) {
            std::fprintf(stderr, "applyFilter answered %d\n", status);
            return 1;
        }
    }
    unsigned long received = 0;
    for (gboolean more = TRUE; more;) {
        GVariant *reply = call(bus, "getEventsAfterId", g_variant_new("(t)", after), "(aa{sv}bb)");
        GVariant *events = g_variant_get_child_value(reply, 0);
        gboolean missed = FALSE;
        g_variant_get_child(reply, 1, "b", &more);
        g_variant_get_child(reply, 2, "b", &missed);
        // A page ends after a bounded number of records, also when none matched: asked again after
        // the same id, the journal goes on where it stopped.
        const gsize count = g_variant_n_children(events);
        for (gsize i = 0; i < count; ++i) {
            GVariant *event = g_variant_get_child_value(events, i);
            g_variant_lookup(event, "id", "t", &after);
            if (!filtered) {
                gchar *text = g_variant_print(event, TRUE);
                std::puts(text);
                g_free(text);
            }
            g_variant_unref(event);
        }
        received += count;
        g_variant_unref(events);
        g_variant_unref(reply);
    }
    if (filtered)
        std::printf("%lu\n", received);
    g_object_unref(bus);
    return 0;
}
