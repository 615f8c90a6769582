/*
 * Serves the journal on D-Bus: it exports the object, answers reads and filter requests, and sends
 * out recorded events. Calls that depend on the caller go through withCaller, which finds the uid
 * asynchronously and then runs the rest, so the reply can come after the handler returned. The
 * filters are shared with the event pipeline, which hands them back to publish with each event.
 * start has to run once the bus connection exists; the destructor first cuts the pipeline off and
 * then takes the object down.
 */
#include "JournalService.h"

#include "EventPipeline.h"
#include "EventTable.h"
#include "log/RingLog.h"

#include <caller/GLibCallerLog.h>
#include <common/DisplayText.h>
#include <optional>

namespace Auditrelayd {

namespace {

// A caller's text in a log line: one line of bounded length, whatever it holds.
std::string shown(const gchar *text)
{
    return text ? Common::displayText(text) : std::string();
}

// Whose lines a call of the uid causes.
std::optional<uid_t> userOf(std::int32_t uid)
{
    return uid >= 0 ? std::optional<uid_t>(static_cast<uid_t>(uid)) : std::nullopt;
}

} // namespace

// Filters and loop are borrowed: no reference is taken on the loop and neither is released here,
// so both have to outlive the service.
JournalService::JournalService(ConnectionFilters &filters, GMainLoop *loop)
    : m_filters(filters)
    , m_loop(loop)
{
}

JournalService::~JournalService()
{
    // The publisher holds this object's pointer and uses the skeleton and the connection, so it
    // goes before they are released.
    set_event_publisher(nullptr);
    m_calls.reset();
    m_callers.reset();
    if (m_skeleton) {
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(m_skeleton));
        g_object_unref(m_skeleton);
    }
    if (m_connection)
        g_object_unref(m_connection);
}

void JournalService::start(GDBusConnection *connection)
{
    g_debug("Acquired a message bus connection on \"%s\".", BusName);
    m_connection = G_DBUS_CONNECTION(g_object_ref(connection));
    // The events are taken before the object is there: no call of them reaches the main loop.
    m_calls = std::make_unique<EventCalls>(connection, &m_filters);
    m_callers = std::make_unique<Caller::GDBusPeers>(connection);
    // Pages are asked for by bus name, so m_pages is told to forget a name once its connection has
    // left.
    m_callers->setLeft([this](const std::string &name) { m_pages.forget(name); });
    m_skeleton = system_logs_skeleton_new();
    system_logs_set_api_version(m_skeleton, ApiVersion);
    // The handlers are connected before the export, so that a call finds them as soon as the
    // object is visible. They get this object as plain user data, which the skeleton does not keep
    // alive.
    g_signal_connect(m_skeleton, "handle-get-events-after-id", G_CALLBACK(onGetEventsAfterId), this);
    g_signal_connect(m_skeleton, "handle-get-n-events-after-id", G_CALLBACK(onGetNEventsAfterId), this);
    g_signal_connect(m_skeleton, "handle-get-last-event-id", G_CALLBACK(onGetLastEventId), this);
    g_signal_connect(m_skeleton, "handle-apply-filter", G_CALLBACK(onApplyFilter), this);
    GError *error = nullptr;
    if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(m_skeleton), connection, ObjectPath, &error)) {
        g_warning("Error registering D-Bus object at %s: %s", ObjectPath, error->message);
        g_clear_error(&error);
        g_main_loop_quit(m_loop);
    } else {
        // Set just for an exported object, since publish emits through its skeleton; a failed
        // export ends the main loop instead.
        set_event_publisher([this](GVariant *event, ConnectionFilters *filters) { publish(event, filters); });
    }
    g_message("The daemon is started.");
    // process_event takes the description by non-const reference, so it needs a named variable.
    proc_info info = own_proc_info(EVENT_AUDITRELAYD_STARTED, true);
    const SenderIdentity self = SenderIdentity::self();
    process_event(now_usec(), EVENT_AUDITRELAYD_STARTED, INFO_LEVEL, SOURCE_DAEMON, info, ProgramVersion, nullptr,
                  &m_filters, &self);
    // Recorded before the name is requested: whoever finds the journal on the bus finds its
    // start in the log.
    settle_events();
}

// Filtered signals go out on the connection the daemon serves, where the filter owners' names are
// meaningful.
void JournalService::publish(GVariant *event, ConnectionFilters *filters)
{
    // The event must not be floating: "@" in the format adopts a floating value, and the signal's
    // tuple would free it together with itself, before the next filter or the unfiltered signal
    // uses it. A failed send is logged and the other filter owners are still served.
    if (filters) {
        for (const auto &[sender, entry] : filters->entries()) {
            if (!filter_match(&entry.filter, event))
                continue;
            GError *error = nullptr;
            if (!g_dbus_connection_emit_signal(m_connection, sender.c_str(), ObjectPath, InterfaceName,
                                               "newEventFiltered", g_variant_new("(@a{sv})", event), &error)) {
                g_warning("Failed to send newEventFiltered to %s: %s", sender.c_str(), error->message);
                g_clear_error(&error);
            }
        }
    }
    // The unfiltered signal goes out for each event, also when there are no filters or none
    // matched.
    system_logs_emit_new_event(m_skeleton, event);
}

gboolean JournalService::onGetEventsAfterId(SystemLogs *, GDBusMethodInvocation *invocation, guint64 id, gpointer self)
{
    // Limit 0 stands for a call without a count, so getNEventsAfterId with 0 is served in the same
    // way. Returning TRUE tells the skeleton that the call is taken care of, even if its reply is
    // still to come.
    static_cast<JournalService *>(self)->eventsAfter(invocation, "getEventsAfterId", id, 0);
    return TRUE;
}

gboolean JournalService::onGetNEventsAfterId(SystemLogs *, GDBusMethodInvocation *invocation, guint64 id, guint limit,
                                             gpointer self)
{
    static_cast<JournalService *>(self)->eventsAfter(invocation, "getNEventsAfterId", id, limit);
    return TRUE;
}

// The bus is asked once per connection, and not waited for: the main loop serves others meanwhile,
// and a connection's calls are served in the order they came.
void JournalService::withCaller(GDBusMethodInvocation *invocation, std::function<void(std::int32_t uid)> serve)
{
    // Replying uses up the invocation, so each path has to answer exactly once: either refuse
    // does, or serve takes over that duty. The sender's text belongs to the invocation and must
    // not be used after the reply.
    const char *sender = g_dbus_method_invocation_get_sender(invocation);
    // A caller that leaves at once is not known to the bus: its lines count as an unknown user's.
    const auto refuse = [invocation] {
        Caller::logAboutCaller(G_LOG_LEVEL_WARNING, std::nullopt, "Failed to retrieve sender info");
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "The caller cannot be identified.");
    };
    if (!sender) {
        refuse();
        return;
    }
    m_callers->lookup(sender, [refuse, serve = std::move(serve)](const Caller::Identity *identity) {
        if (!identity || identity->credentials.uid == Caller::InvalidUid)
            refuse();
        else
            serve(static_cast<std::int32_t>(identity->credentials.uid));
    });
}

void JournalService::eventsAfter(GDBusMethodInvocation *invocation, const char *method, guint64 id, guint limit)
{
    g_debug("D-Bus method %s(id = %lu) is called.", method, static_cast<unsigned long>(id));
    withCaller(invocation, [this, invocation, id, limit](std::int32_t uid) {
        const std::string sender = g_dbus_method_invocation_get_sender(invocation);
        // A stored filter of the connection goes first; without one, a filter is made from an
        // empty text for this call and is not stored. fallback is declared outside the branch
        // because stored points into it until the page is built.
        const ParsedFilter *stored = m_filters.find(sender);
        std::optional<ParsedFilter> fallback;
        if (!stored) {
            fallback = filterOf(uid, "", caller_authorized(uid));
            if (!fallback) {
                Caller::logAboutCaller(G_LOG_LEVEL_WARNING, userOf(uid), "Failed to apply filter: %1",
                                       {std::to_string(STATUS_NOT_WRITTEN)});
                Caller::logAboutCaller(G_LOG_LEVEL_WARNING, userOf(uid), "Failed to find filter.");
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "No filter applies to the caller.");
                return;
            }
            stored = &*fallback;
        }
        g_dbus_method_invocation_return_value(invocation, m_pages.after(sender, id, limit, *stored));
    });
}

gboolean JournalService::onGetLastEventId(SystemLogs *, GDBusMethodInvocation *invocation, gpointer)
{
    g_debug("D-Bus method %s() is called.", "getLastEventId");
    // "t" reads a 64-bit value from the variable arguments, so get_last_event_id has to return
    // exactly that width.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", get_last_event_id()));
    return TRUE;
}

gboolean JournalService::onApplyFilter(SystemLogs *, GDBusMethodInvocation *invocation, const gchar *filter,
                                       gpointer data)
{
    auto *self = static_cast<JournalService *>(data);
    g_debug("D-Bus method applyFilter(filter = \"%s\") is called.", shown(filter).c_str());
    // The text is copied because the argument is lent for the handler's duration, while the lookup
    // may answer later.
    self->withCaller(invocation, [self, invocation, text = std::string(filter)](std::int32_t uid) {
        const char *sender = g_dbus_method_invocation_get_sender(invocation);
        // An empty text removes the stored filter. applyFilter still runs to check the caller and
        // give the status, but stores nothing for it.
        if (text.empty())
            self->m_filters.remove(sender, userOf(uid));
        const int status =
            self->applyFilter(g_dbus_method_invocation_get_connection(invocation), sender, uid, text.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", status));
    });
    return TRUE;
}

// Returns the parsed filter or nothing. An authorized caller with a valid text causes no log line;
// otherwise one tells whether the text or the group membership was the matter. A caller outside
// the group still gets the filter if parse_filter produced one.
std::optional<ParsedFilter> JournalService::filterOf(std::int32_t uid, const char *text, bool authorized)
{
    std::optional<ParsedFilter> parsed = parse_filter(text, authorized, true);
    if (parsed && authorized)
        return parsed;
    const std::optional<uid_t> user = userOf(uid);
    const bool written = authorized
                             ? Caller::logAboutCaller(G_LOG_LEVEL_WARNING, user, "Refused filters of uid %1",
                                                      {std::to_string(uid)})
                             : Caller::logAboutCaller(G_LOG_LEVEL_WARNING, user, "%1 is not in kestrane-system group",
                                                      {std::to_string(uid)});
    // The result is dropped, so this second parse serves its side effects alone, and it is left
    // out when the line above was not written.
    if (written && !parsed)
        parse_filter(text, authorized);
    return parsed;
}

// Returns 0 when the filter was stored or the text is empty, -1 when it replaced an earlier one,
// -2 without a text, and -3 without a sender or a usable filter. So -1 is no failure: the new
// filter has been stored and is watched like a first one.
int JournalService::applyFilter(GDBusConnection *connection, const char *sender, std::int32_t uid, const char *text)
{
    if (!text) {
        g_warning("Skipped applying filter because of filter is NULL.");
        return -2;
    }
    if (!sender) {
        g_warning("Skipped applying filter because of sender is NULL.");
        return -3;
    }
    const bool authorized = caller_authorized(uid);
    std::optional<ParsedFilter> parsed = filterOf(uid, text, authorized);
    if (!parsed)
        return -3;
    if (text[0] == '\0')
        return 0;
    int status = 0;
    if (m_filters.store(sender, text, std::move(*parsed))) {
        Caller::logAboutCaller(G_LOG_LEVEL_WARNING, userOf(uid), "Overriding filter for existing connection.");
        status = -1;
    }
    m_filters.watch(connection, sender, userOf(uid));
    return status;
}

} // namespace Auditrelayd
