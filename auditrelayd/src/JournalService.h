#pragma once

#include "ConnectionFilters.h"
#include "EventCalls.h"
#include "EventPages.h"
#include "caller/GDBusPeers.h"

#include <auditrelayd-dbus.h>
#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <optional>

namespace Auditrelayd {

constexpr const char *BusName = "ru.zylnet.SystemLogs";
constexpr const char *ObjectPath = "/ru/zylnet/SystemLogs";
constexpr const char *InterfaceName = "ru.zylnet.SystemLogs";
constexpr const char *ApiVersion = "2.1";
constexpr const char *ProgramVersion = "1.7.1";

/// The journal's bus object: serves stored events page by page through each connection's filter
/// and announces new events on the main loop; its events come in through `EventCalls`, off the
/// main loop. Who calls a query or applyFilter is the caller seam's answer for the connection.
class JournalService {
public:
    JournalService(ConnectionFilters &filters, GMainLoop *loop);
    JournalService(const JournalService &) = delete;
    JournalService &operator=(const JournalService &) = delete;
    ~JournalService();

    /// Exports the object on the connection and records the start-up event.
    void start(GDBusConnection *connection);

private:
    static gboolean onGetEventsAfterId(SystemLogs *, GDBusMethodInvocation *, guint64, gpointer);
    static gboolean onGetNEventsAfterId(SystemLogs *, GDBusMethodInvocation *, guint64, guint, gpointer);
    static gboolean onGetLastEventId(SystemLogs *, GDBusMethodInvocation *, gpointer);
    static gboolean onApplyFilter(SystemLogs *, GDBusMethodInvocation *, const gchar *, gpointer);

    /// Serves the call with the uid the bus reports for its connection, once that is known; a
    /// caller the bus cannot describe is answered with an error.
    void withCaller(GDBusMethodInvocation *invocation, std::function<void(std::int32_t uid)> serve);
    void eventsAfter(GDBusMethodInvocation *invocation, const char *method, guint64 id, guint limit);
    int applyFilter(GDBusConnection *connection, const char *sender, std::int32_t uid, const char *text);
    /// The caller's filter parsed, with what makes it refused or narrowed logged within the
    /// caller's share of refusal lines.
    std::optional<ParsedFilter> filterOf(std::int32_t uid, const char *text, bool authorized);
    void publish(GVariant *event, ConnectionFilters *filters);

    ConnectionFilters &m_filters;
    GMainLoop *m_loop;
    GDBusConnection *m_connection = nullptr;
    SystemLogs *m_skeleton = nullptr;
    std::unique_ptr<EventCalls> m_calls;
    std::unique_ptr<Caller::GDBusPeers> m_callers;
    EventPages m_pages;
};

} // namespace Auditrelayd
