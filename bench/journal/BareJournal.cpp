// journal-bench-bare ADDRESS FILE SIZE RECORD: owns ru.zylnet.SystemLogs on the bus at ADDRESS and
// answers each sendEvent as the journal's commit order needs at the least, on the thread where the
// bus library reads the call, as the journal does: a record of RECORD bytes written and flushed
// (pwrite, fdatasync), then a header word written and flushed, then the answer. The records go
// round FILE, of SIZE bytes, allocated beforehand.
#include "GioBus.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

int fd = -1;
long size = 0;
long length = 0;
long offset = 64;
std::vector<char> record;

GDBusMessage *onMessage(GDBusConnection *connection, GDBusMessage *message, gboolean incoming, gpointer)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "sendEvent") != 0)
        return message;
    if (pwrite(fd, record.data(), record.size(), offset) != length || fdatasync(fd) != 0 ||
        pwrite(fd, &offset, sizeof offset, 8) != static_cast<ssize_t>(sizeof offset) || fdatasync(fd) != 0) {
        std::perror("journal-bench-bare");
        std::exit(1);
    }
    offset = offset + 2 * length > size ? 64 : offset + length;
    GDBusMessage *reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(i)", 0));
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: journal-bench-bare ADDRESS FILE SIZE RECORD\n");
        return 2;
    }
    size = std::atol(argv[3]);
    length = std::atol(argv[4]);
    record.assign(static_cast<std::size_t>(length), '\0');
    fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || posix_fallocate(fd, 0, size) != 0) {
        std::perror("journal-bench-bare");
        return 1;
    }
    GDBusConnection *bus = connectToBus(argv[1], "journal-bench-bare");
    g_dbus_connection_add_filter(bus, onMessage, nullptr, nullptr);
    g_bus_own_name_on_connection(bus, "ru.zylnet.SystemLogs", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                 nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
