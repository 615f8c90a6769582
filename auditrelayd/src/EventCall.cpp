/*
 * Carries one D-Bus method call between threads and sends at most one answer to it. Copies share a
 * block that keeps the connection and the message alive until the last copy goes. The reply and
 * fail methods build an answer and pass it to send, which decides whether it goes out.
 */
#include "EventCall.h"

#include <atomic>

namespace Auditrelayd {

struct EventCall::Shared {
    GDBusConnection *connection;
    GDBusMessage *message;
    std::atomic<bool> answered{false};

    Shared(GDBusConnection *c, GDBusMessage *m)
        : connection(G_DBUS_CONNECTION(g_object_ref(c)))
        , message(G_DBUS_MESSAGE(g_object_ref(m)))
    {
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;
    ~Shared()
    {
        g_object_unref(message);
        g_object_unref(connection);
    }
};

EventCall::EventCall(GDBusConnection *connection, GDBusMessage *message)
    : m_shared(std::make_shared<Shared>(connection, message))
{
}

GDBusConnection *EventCall::connection() const
{
    return m_shared->connection;
}

GDBusMessage *EventCall::message() const
{
    return m_shared->message;
}

const char *EventCall::sender() const
{
    return g_dbus_message_get_sender(m_shared->message);
}

void EventCall::reply(int status) const
{
    GDBusMessage *answer = g_dbus_message_new_method_reply(m_shared->message);
    // The message takes over the floating variant, so only the answer itself needs releasing,
    // which send does.
    g_dbus_message_set_body(answer, g_variant_new("(i)", status));
    send(answer);
}

void EventCall::fail(const GError *error) const
{
    gchar *name = g_dbus_error_encode_gerror(error);
    fail(name, error->message);
    g_free(name);
}

void EventCall::fail(const char *name, const char *text) const
{
    send(g_dbus_message_new_method_error_literal(m_shared->message, name, text));
}

void EventCall::send(GDBusMessage *answer) const
{
    const bool wanted = !(g_dbus_message_get_flags(m_shared->message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    // exchange returns the previous value: the first answer sees false and is sent, a second sees
    // true and is only released, even if two threads answer at once.
    if (wanted && !m_shared->answered.exchange(true))
        g_dbus_connection_send_message(m_shared->connection, answer, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(answer);
}

} // namespace Auditrelayd
