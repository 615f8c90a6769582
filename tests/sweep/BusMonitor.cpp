#include "BusMonitor.h"

#include "Text.h"

#include <algorithm>
#include <stdexcept>

namespace Sweep {
namespace {

/// Serials the monitor gives its own calls, apart from those GDBus gives.
constexpr guint32 BecomeMonitorSerial = 0x7ff00000;
std::atomic<guint32> nextBarrierSerial{0x7ff10000};

/// Iterates the default main context until READY, or throws after 30 s.
template <typename Ready>
void spinUntil(Ready ready, const char *what)
{
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!ready()) {
        if (g_get_monotonic_time() > deadline)
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(500);
    }
}

} // namespace

BusMonitor::BusMonitor(std::string bus, GDBusConnection *query, std::atomic<std::uint64_t> &sequence,
                       std::vector<std::string> kept)
    : m_bus(std::move(bus))
    , m_query(query)
    , m_sequence(sequence)
    , m_kept(std::move(kept))
    , m_queryName(g_dbus_connection_get_unique_name(query))
{
}

BusMonitor::~BusMonitor()
{
    stop();
}

void BusMonitor::start()
{
    m_connection = connectTo(addressOf(m_bus));
    // The filter is there before the connection becomes a monitor: GDBus would answer the calls
    // it then receives for others, and a monitor that sends is disconnected.
    m_filter = g_dbus_connection_add_filter(m_connection.get(), &BusMonitor::filter, this, nullptr);
    Message call(g_dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor"));
    g_dbus_message_set_body(call.get(), g_variant_new("(asu)", nullptr, 0u));
    g_dbus_message_set_serial(call.get(), BecomeMonitorSerial);
    GError *raw = nullptr;
    Message reply(g_dbus_connection_send_message_with_reply_sync(
        m_connection.get(), call.get(), G_DBUS_SEND_MESSAGE_FLAGS_PRESERVE_SERIAL, 30000, nullptr, nullptr, &raw));
    const Error error(raw);
    if (!reply || g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR)
        throw std::runtime_error("could not monitor the " + m_bus +
                                 " bus: " + (error ? error->message : g_dbus_message_get_error_name(reply.get())));
}

void BusMonitor::stop()
{
    if (!m_connection)
        return;
    g_dbus_connection_remove_filter(m_connection.get(), m_filter);
    g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
    m_connection.reset();
}

void BusMonitor::catchUp()
{
    Message call(g_dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "GetId"));
    const guint32 serial = nextBarrierSerial++;
    g_dbus_message_set_serial(call.get(), serial);
    m_awaitedSeen = false;
    m_awaitedSerial = serial;
    GError *raw = nullptr;
    Message reply(g_dbus_connection_send_message_with_reply_sync(
        m_query, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_PRESERVE_SERIAL, 30000, nullptr, nullptr, &raw));
    const Error error(raw);
    spinUntil([this] { return m_awaitedSeen.load(); }, "the monitor to catch up");
}

GDBusMessage *BusMonitor::filter(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer data)
{
    auto *monitor = static_cast<BusMonitor *>(data);
    if (!incoming)
        return message;
    if (!monitor->m_monitoring) {
        if (g_dbus_message_get_reply_serial(message) == BecomeMonitorSerial)
            monitor->m_monitoring = true;
        return message;
    }
    monitor->record(message);
    g_object_unref(message);
    return nullptr;
}

void BusMonitor::record(GDBusMessage *message)
{
    auto text = [](const char *value) { return std::string(value ? value : ""); };
    Observed seen;
    seen.sequence = m_sequence++;
    seen.bus = m_bus;
    seen.type = g_dbus_message_get_message_type(message);
    seen.sender = text(g_dbus_message_get_sender(message));
    seen.destination = text(g_dbus_message_get_destination(message));
    seen.path = text(g_dbus_message_get_path(message));
    seen.interface = text(g_dbus_message_get_interface(message));
    seen.member = text(g_dbus_message_get_member(message));
    seen.errorName = text(g_dbus_message_get_error_name(message));
    seen.serial = g_dbus_message_get_serial(message);
    seen.replySerial = g_dbus_message_get_reply_serial(message);
    GVariant *body = g_dbus_message_get_body(message);
    if (seen.type == G_DBUS_MESSAGE_TYPE_SIGNAL && seen.sender == "org.freedesktop.DBus" &&
        seen.member == "NameOwnerChanged" && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        const gchar *name = nullptr, *before = nullptr, *after = nullptr;
        g_variant_get(body, "(&s&s&s)", &name, &before, &after);
        seen.names = {name, before, after};
        if (name[0] == ':' && *after)
            lookUp(name);
    }
    if (seen.type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && body &&
        std::find(m_kept.begin(), m_kept.end(), seen.destination) != m_kept.end()) {
        gchar *printed = g_variant_print(body, FALSE);
        seen.arguments = shown(printed, 300);
        g_free(printed);
    }
    if (seen.type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && seen.sender == m_queryName && seen.serial == m_awaitedSerial)
        m_awaitedSeen = true;
    const std::lock_guard lock(m_mutex);
    m_observed.push_back(std::move(seen));
}

void BusMonitor::lookUp(const std::string &unique)
{
    // The filter runs on GDBus's own thread; the question goes out at once, before a short-lived
    // connection (a notification's) is gone, and its answer comes on the main thread.
    struct Question {
        BusMonitor *monitor;
        std::string unique;
    };
    g_dbus_connection_call(
        m_query, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", unique.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            std::unique_ptr<Question> question(static_cast<Question *>(data));
            Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            if (!reply)
                return;
            guint32 pid = 0;
            g_variant_get(reply.get(), "(u)", &pid);
            question->monitor->knowProcess(question->unique, static_cast<pid_t>(pid));
        },
        new Question{this, unique});
}

std::vector<Observed> BusMonitor::observed() const
{
    const std::lock_guard lock(m_mutex);
    return m_observed;
}

std::optional<pid_t> BusMonitor::processOf(const std::string &unique) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_processes.find(unique);
    return found == m_processes.end() ? std::nullopt : std::optional(found->second);
}

void BusMonitor::knowProcess(const std::string &unique, pid_t pid)
{
    const std::lock_guard lock(m_mutex);
    m_processes[unique] = pid;
}

} // namespace Sweep
