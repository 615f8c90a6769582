/*
 * Takes two event-sending methods off a D-Bus connection in a message filter, on the thread that
 * reads the connection, and passes everything else on to normal dispatch. A taken call is checked
 * against its argument signature, decoded, and then either recorded once the caller is identified
 * or refused with a status. The state is shared between the filter and the owning object, because
 * the filter may still be running while the owner is being destroyed. Teardown therefore finishes
 * on the reading thread, while the destroying thread waits.
 */
#include "EventCalls.h"

#include "EventPipeline.h"
#include "EventTable.h"
#include "JournalService.h"
#include "PeerCache.h"
#include "UserSession.h"

#include <common/DisplayText.h>
#include <caller/GLibCallerLog.h>
#include <future>
#include <mutex>

namespace Auditrelayd {

/// What the reading thread holds of the calls; the main thread only closes it.
struct EventCalls::Reader {
    GDBusConnection *connection;
    // Not owned: it must outlive the calls still waiting for their caller's identification.
    ConnectionFilters *filters;
    std::mutex mutex;
    GMainContext *context = nullptr; // the reading thread's, from the first call it took
    bool closed = false;
    // Made, used and dropped on the reading thread.
    std::unique_ptr<PeerCache> peers;

    ~Reader()
    {
        if (context)
            g_main_context_unref(context);
    }

    void take(const EventCall &call, const char *member);
    void record(const EventCall &call, guint type, unsigned level, const char *message);
    void refuse(const EventCall &call, const char *warning);
};

namespace {

std::string shown(const gchar *text)
{
    return text ? Common::displayText(text) : std::string();
}

struct Method {
    const char *member;
    const char *arguments;
};

constexpr Method Methods[] = {{"sendEvent", "(uys)"}, {"sendEventStringAlt", "(sss)"}};

// The journal's sendEvent or sendEventStringAlt, or nothing.
const Method *methodOf(GDBusMessage *message)
{
    // g_strcmp0 accepts null, so a call that leaves out the optional interface simply doesn't
    // match and goes on to normal dispatch.
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_path(message), ObjectPath) != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), InterfaceName) != 0)
        return nullptr;
    for (const Method &method : Methods) {
        if (g_strcmp0(g_dbus_message_get_member(message), method.member) == 0)
            return &method;
    }
    return nullptr;
}

void dropReader(gpointer reader)
{
    // Frees only the filter's share; the reader itself goes with the last shared pointer.
    delete static_cast<std::shared_ptr<EventCalls::Reader> *>(reader);
}

gboolean closeOnReadingThread(gpointer data)
{
    auto *closing = static_cast<std::pair<EventCalls::Reader *, std::promise<void>> *>(data);
    closing->first->peers.reset();
    drop_user_uuid_waiters();
    // Must stay the last use of the pair: it lives on the stack of the waiting destructor, which
    // may return from here on.
    closing->second.set_value();
    return G_SOURCE_REMOVE;
}

} // namespace

EventCalls::EventCalls(GDBusConnection *connection, ConnectionFilters *filters)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_reader(std::make_shared<Reader>())
{
    m_reader->connection = m_connection;
    m_reader->filters = filters;
    // The filter gets a shared pointer of its own on the heap, released by dropReader when the bus
    // library lets go of the filter.
    m_filter = g_dbus_connection_add_filter(connection, onMessage, new std::shared_ptr<Reader>(m_reader), dropReader);
}

EventCalls::~EventCalls()
{
    g_dbus_connection_remove_filter(m_connection, m_filter);
    GMainContext *context = nullptr;
    {
        const std::lock_guard lock(m_reader->mutex);
        // Set before the closing source is queued, so no later message can create the peer cache
        // again after it was dropped. The context stays null if no call was ever taken, and then
        // there is nothing to close.
        m_reader->closed = true;
        if (m_reader->context)
            context = g_main_context_ref(m_reader->context);
    }
    // What is asked on the reading thread is answered there: it is dropped there, after the last
    // message the filter may still be taking.
    if (context) {
        std::pair<Reader *, std::promise<void>> closing(m_reader.get(), std::promise<void>());
        std::future<void> closed = closing.second.get_future();
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, closeOnReadingThread, &closing, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
        // Blocks until the reading thread has run the closing source, so destroying the object on
        // that thread would wait forever.
        closed.wait();
        g_main_context_unref(context);
    }
    g_object_unref(m_connection);
}

GDBusMessage *EventCalls::onMessage(GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
                                    gpointer data)
{
    const Method *method = incoming ? methodOf(message) : nullptr;
    if (!method)
        return message;
    Reader &reader = **static_cast<std::shared_ptr<Reader> *>(data);
    {
        const std::lock_guard lock(reader.mutex);
        // Returning the message hands it back to the bus library, which goes on dispatching it.
        if (reader.closed)
            return message;
        if (!reader.context) {
            // The filter runs on the connection's reading thread, so the thread default context
            // here is that thread's. The reference is released by the Reader's destructor.
            reader.context = g_main_context_ref_thread_default();
            if (EventWriter *writer = event_writer())
                writer->commit_in(reader.context);
        }
    }
    // Needs no lock, as the cache is created, used and dropped on this thread alone.
    if (!reader.peers)
        reader.peers = std::make_unique<PeerCache>(connection);
    const EventCall call(connection, message);
    // The filter owns the incoming reference and consumes the message by returning null. The call
    // holds its own reference by now, so this one can go; from here on the message is reached
    // through the call.
    g_object_unref(message);
    GVariant *body = g_dbus_message_get_body(call.message());
    // take unpacks the body with fixed format strings, which must match its type. For example,
    // sendEvent with a body of type (ss) is answered with InvalidArgs naming (ss) and (uys), and a
    // call without a body is reported as ().
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(method->arguments))) {
        gchar *text = g_strdup_printf("Type of message, “%s”, does not match expected type “%s”",
                                      body ? g_variant_get_type_string(body) : "()", method->arguments);
        call.fail("org.freedesktop.DBus.Error.InvalidArgs", text);
        g_free(text);
        return nullptr;
    }
    reader.take(call, method->member);
    return nullptr;
}

void EventCalls::Reader::take(const EventCall &call, const char *member)
{
    GVariant *body = g_dbus_message_get_body(call.message());
    if (g_strcmp0(member, "sendEvent") == 0) {
        guint type = 0;
        guchar level = 0;
        const gchar *message = nullptr;
        // The & makes the string point into the body instead of being copied, so it lasts only as
        // long as the message.
        g_variant_get(body, "(uy&s)", &type, &level, &message);
        g_debug("D-Bus method sendEvent(eventType = %u, level = %u, message = \"%s\") is called.", type, level,
                shown(message).c_str());
        record(call, type, level, message);
        return;
    }
    const gchar *typeName = nullptr;
    const gchar *levelName = nullptr;
    const gchar *message = nullptr;
    g_variant_get(body, "(&s&s&s)", &typeName, &levelName, &message);
    g_debug("D-Bus method sendEventStringAlt(eventType = %s, level = %s, message = \"%s\") is called.",
            shown(typeName).c_str(), shown(levelName).c_str(), shown(message).c_str());
    // Names are resolved before anything is recorded: a negative type or a level of 0 means
    // unknown. The type is checked first, so a call with both names wrong is refused for its type
    // only.
    const int type = find_event_type(typeName);
    if (type < 0) {
        refuse(call, "Unknown event type.");
        return;
    }
    const std::uint8_t level = level_from_name(levelName);
    if (level == 0) {
        refuse(call, "Unknown level.");
        return;
    }
    record(call, static_cast<guint>(type), level, message);
}

// The reply waits for the caller's identification (the thread serves others while it is out) and
// then for the flush that makes its record durable.
void EventCalls::Reader::record(const EventCall &call, guint type, unsigned level, const char *message)
{
    // Taken before the identification, so the record carries the time the call was handled,
    // however long the lookup takes.
    const std::uint64_t usec = now_usec();
    peers->identify(call,
                    [this, call, usec, type, level, text = std::string(message)](const PeerCache::Described *caller) {
                        if (!caller)
                            return;
                        process_on_send_event(usec, type, level, text, caller->info, caller->sender, filters,
                                              [call](int status, std::uint64_t) { call.reply(status); });
                    });
}

// Any local user can send these: their lines are counted per uid, so that one caller can neither
// grow the log nor silence others' lines.
void EventCalls::Reader::refuse(const EventCall &call, const char *warning)
{
    // The callback keeps only the pointer to the warning, so callers must pass text that outlives
    // the lookup, such as the literals used in take.
    peers->reported_uid(call, [this, call, warning](std::optional<std::uint32_t> uid) {
        Caller::logAboutCaller(G_LOG_LEVEL_WARNING, uid, "%1", {warning});
        call.reply(STATUS_INVALID);
    });
}

} // namespace Auditrelayd
