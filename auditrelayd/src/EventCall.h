#pragma once

#include <gio/gio.h>
#include <memory>

namespace Auditrelayd {

/// A call of the journal's interface taken off the bus connection before the bus library
/// dispatches it, answered from the thread that handles it; copies share the call, which is
/// answered once.
class EventCall {
public:
    EventCall(GDBusConnection *connection, GDBusMessage *message);

    GDBusConnection *connection() const;
    GDBusMessage *message() const;
    /// The caller's unique name; nullptr on a connection without a bus.
    const char *sender() const;

    /// Answers with the status, unless the caller asked for no answer.
    void reply(int status) const;
    /// Answers with the error's D-Bus name and text.
    void fail(const GError *error) const;
    void fail(const char *name, const char *text) const;

private:
    void send(GDBusMessage *answer) const;

    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace Auditrelayd
