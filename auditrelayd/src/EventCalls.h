#pragma once

#include <gio/gio.h>
#include <memory>

namespace Auditrelayd {

class ConnectionFilters;

/// The journal's sendEvent and sendEventStringAlt, taken off the bus connection where the bus
/// library reads it, on its own thread: the caller is identified there, the event goes into the
/// group commit there and is answered from there once its record is durable, with no hop to the
/// main loop and back for each event. Everything else the connection receives goes on to the main
/// loop as before.
class EventCalls {
public:
    /// Takes the calls of `connection` from now on; `filters` go with each event to its
    /// announcement on the main loop.
    EventCalls(GDBusConnection *connection, ConnectionFilters *filters);
    EventCalls(const EventCalls &) = delete;
    EventCalls &operator=(const EventCalls &) = delete;
    /// Takes no more calls and waits until what the reading thread holds of them is gone; calls
    /// whose events are in the writer's queue are still answered by it.
    ~EventCalls();

    struct Reader;

private:
    static GDBusMessage *onMessage(GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
                                   gpointer reader);

    GDBusConnection *m_connection;
    std::shared_ptr<Reader> m_reader;
    guint m_filter = 0;
};

} // namespace Auditrelayd
