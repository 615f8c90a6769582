#pragma once
// Owning handles for the GLib and GIO objects the sweep keeps, and the few synchronous bus calls
// it makes as root.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace Sweep {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
    void operator()(GVariant *value) const { g_variant_unref(value); }
};
struct GErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};

using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;
using Message = std::unique_ptr<GDBusMessage, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, GVariantUnref>;
using Error = std::unique_ptr<GError, GErrorFree>;

/// Takes a new or floating value.
inline Variant own(GVariant *value)
{
    return Variant(value ? g_variant_ref_sink(value) : nullptr);
}

/// A message-bus connection to ADDRESS; throws with the reason when there is none.
Connection connectTo(const std::string &address);

/// The address of "system" or "session" from the environment.
std::string addressOf(const std::string &bus);

/// A call of the bus daemon itself; nothing when it answered an error.
Variant callBus(GDBusConnection *connection, const char *method, GVariant *arguments, const char *replyType,
                std::string *error = nullptr);

/// The process of a connection's name, as the bus daemon knows it.
std::optional<pid_t> processOf(GDBusConnection *connection, const std::string &name);

/// The unique name that owns NAME now, or nothing.
std::optional<std::string> ownerOf(GDBusConnection *connection, const std::string &name);

} // namespace Sweep
