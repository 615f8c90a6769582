#include "CallOutcome.h"

#include "Text.h"

namespace Sweep {

std::string CallOutcome::shown() const
{
    std::string text = nameOf(outcome);
    if (!errorName.empty())
        text += " " + errorName;
    if (!errorMessage.empty())
        text += ": " + Sweep::shown(errorMessage, 160);
    return text;
}

CallOutcome outcomeOf(GDBusMessage *reply, GError *error, gint64 start)
{
    CallOutcome outcome;
    outcome.milliseconds = static_cast<double>(g_get_monotonic_time() - start) / 1000.0;
    if (!reply) {
        outcome.outcome =
            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? Outcome::TimedOut : Outcome::Failed;
        outcome.errorMessage = error ? error->message : "";
        return outcome;
    }
    if (g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_ERROR) {
        outcome.outcome = Outcome::Answered;
        return outcome;
    }
    const char *sender = g_dbus_message_get_sender(reply);
    outcome.outcome =
        sender && std::string(sender) == "org.freedesktop.DBus" ? Outcome::BusError : Outcome::ServiceError;
    const char *name = g_dbus_message_get_error_name(reply);
    outcome.errorName = name ? name : "";
    GVariant *body = g_dbus_message_get_body(reply);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(body) > 0) {
        const Variant first = own(g_variant_get_child_value(body, 0));
        if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING))
            outcome.errorMessage = g_variant_get_string(first.get(), nullptr);
    }
    return outcome;
}

} // namespace Sweep
