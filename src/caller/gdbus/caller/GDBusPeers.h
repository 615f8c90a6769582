#pragma once

#include "caller/Identity.h"

#include <functional>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Caller {

/// The callers of one GDBus connection, known by their unique bus names. For each name the bus
/// daemon is asked once and without waiting (GetConnectionCredentials), the process's facts are read
/// when its answer comes (`Identity::read`), and both are kept until the name leaves the bus; a name
/// the bus cannot describe is asked again the next time. The kept facts are those read then, the
/// connecting process's: a user whose rule needs that process to still hold its pid confirms them
/// (`Identity::confirmed`), and one that asks the sandbox does so itself (`Caller::Sandbox`). An
/// instance belongs to the thread that makes and asks it: its answers come in that thread's default
/// main context, each from a source of its own and never from within the bus library's delivery of
/// a reply, so that whoever gets them may call or answer on the connection at once, also on GDBus's
/// own worker thread.
class GDBusPeers {
public:
    /// Gets the caller's identity, or nullptr when the bus could not describe the name (it had
    /// left, or the bus refused); the identity is valid during the call.
    using Ready = std::function<void(const Identity *identity)>;
    /// Learns that a known name left the bus and was forgotten.
    using Left = std::function<void(const std::string &name)>;

    explicit GDBusPeers(GDBusConnection *connection, ReadOptions options = {});
    GDBusPeers(const GDBusPeers &) = delete;
    GDBusPeers &operator=(const GDBusPeers &) = delete;
    /// Drops what is asked and known; no `Ready` is called after.
    ~GDBusPeers();

    /// Hands the identity behind `name` to `ready`: at once when it is known, else when the bus
    /// has answered. Answers for one name come in the order they were asked for.
    void lookup(const std::string &name, Ready ready);
    /// The identity behind `name` when it is known; nullptr otherwise.
    const Identity *known(const std::string &name) const;
    void setLeft(Left left) { m_left = std::move(left); }

private:
    struct Peer {
        std::optional<Identity> identity;
        bool asking = false;
        bool gone = false; // the name left while the bus was asked
        guint leaveWatch = 0;
        std::vector<Ready> waiting;
    };
    struct Call;

    static void onLeft(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                       GVariant *parameters, gpointer self);
    static void onCredentials(GObject *source, GAsyncResult *result, gpointer call);
    static gboolean onDeliver(gpointer self);
    void deliver();
    void forget(const std::string &name);

    GDBusConnection *m_connection;
    GMainContext *m_context;
    GCancellable *m_cancellable;
    ReadOptions m_options;
    std::map<std::string, Peer> m_peers;
    // Names whose answer is in and waits for its own source to be handed out.
    std::vector<std::string> m_answered;
    GSource *m_delivery = nullptr;
    Left m_left;
};

/// The credentials in a reply to GetConnectionCredentials ("(a{sv})"), as reported now.
Credentials credentials_from_reply(GVariant *reply);

} // namespace Caller
