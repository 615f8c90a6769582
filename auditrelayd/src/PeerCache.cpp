#include "PeerCache.h"

namespace Auditrelayd {

/// A call out for one connection; it names the connection, not the peer, which may be gone by the
/// time the answer comes.
struct PeerCache::Call {
    PeerCache *cache;
    std::string name;
};

PeerCache::PeerCache(GDBusConnection *connection)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_cancellable(g_cancellable_new())
{
}

PeerCache::~PeerCache()
{
    g_cancellable_cancel(m_cancellable);
    for (const auto &[name, peer] : m_peers)
        g_dbus_connection_signal_unsubscribe(m_connection, peer->leaveWatch);
    g_object_unref(m_cancellable);
    g_object_unref(m_connection);
}

PeerCache::Peer *PeerCache::find(const std::string &name)
{
    const auto found = m_peers.find(name);
    return found == m_peers.end() ? nullptr : found->second.get();
}

void PeerCache::identify(GDBusMethodInvocation *invocation, Ready ready)
{
    const char *sender = g_dbus_method_invocation_get_sender(invocation);
    if (!sender) {
        const Caller unknown;
        ready(&unknown);
        return;
    }
    Peer *peer = find(sender);
    if (!peer) {
        auto created = std::make_unique<Peer>();
        peer = created.get();
        peer->name = sender;
        // The watch goes to the bus before the question: when the bus answers, the name was there
        // after the watch, so its leaving cannot go unseen.
        peer->leaveWatch = g_dbus_connection_signal_subscribe(
            m_connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            sender, G_DBUS_SIGNAL_FLAGS_NONE, onLeft, this, nullptr);
        peer->asking = true;
        g_dbus_connection_call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionCredentials", g_variant_new("(s)", sender), G_VARIANT_TYPE("(a{sv})"),
                               G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable, onCredentials, new Call{this, sender});
        m_peers.emplace(sender, std::move(created));
    }
    peer->waiting.push_back(Waiting{invocation, std::move(ready)});
    serve(*peer);
}

// Hands out the waiting events of the connection until one needs an answer that is not in yet.
void PeerCache::serve(Peer &peer)
{
    const std::string name = peer.name;
    while (!peer.asking && !peer.waiting.empty()) {
        Waiting &next = peer.waiting.front();
        Caller caller;
        caller.sender.ruid = caller.sender.euid = static_cast<std::uint32_t>(peer.uid);
        caller.sender.gids = peer.gids;
        caller.info.pid = peer.pid;
        caller.info.ruid = caller.info.euid = static_cast<std::uint32_t>(peer.uid);
        SandboxStep sandbox;
        sandbox.exe = peer.sandboxExe ? &*peer.sandboxExe : nullptr;
        sandbox.useProcess = next.proxySilent;
        collect_process(peer.process, peer.parent, peer.pid, caller.info, true, &sandbox);
        if (sandbox.asked) {
            peer.asking = true;
            ask_sandbox_proxy(m_connection, name.c_str(), m_cancellable, onSandboxAnswer, new Call{this, name});
            return;
        }
        const Ready ready = std::move(next.ready);
        peer.waiting.pop_front();
        ready(&caller);
    }
    // A connection the bus could not describe is asked again with its next event.
    if (!peer.asking && peer.waiting.empty() && (peer.gone || !peer.known))
        forget(name);
}

void PeerCache::forget(const std::string &name)
{
    const auto found = m_peers.find(name);
    if (found == m_peers.end())
        return;
    g_dbus_connection_signal_unsubscribe(m_connection, found->second->leaveWatch);
    m_peers.erase(found);
}

void PeerCache::onLeft(GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *,
                       GVariant *parameters, gpointer data)
{
    auto *self = static_cast<PeerCache *>(data);
    const char *name = nullptr;
    const char *owner = nullptr;
    if (g_strcmp0(sender, "org.freedesktop.DBus") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
        return;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &owner);
    Peer *peer = self->find(name);
    if (!peer || owner[0] != '\0')
        return;
    if (peer->asking || !peer->waiting.empty())
        peer->gone = true;
    else
        self->forget(name);
}

void PeerCache::onCredentials(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Call> call(static_cast<Call *>(data));
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    Peer *peer = call->cache->find(call->name);
    if (peer) {
        peer->asking = false;
        if (reply) {
            read_peer_credentials(reply, &peer->pid, &peer->uid, &peer->gids);
            peer->known = true;
            peer->process = ProcessFiles(peer->pid, true);
        } else {
            g_debug("Couldn't get D-Bus peer credentials: %s", error->message);
        }
    }
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    if (peer)
        call->cache->serve(*peer);
}

void PeerCache::onSandboxAnswer(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Call> call(static_cast<Call *>(data));
    GError *error = nullptr;
    std::optional<std::string> exe = sandbox_answer(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    Peer *peer = call->cache->find(call->name);
    if (!peer) {
        g_clear_error(&error);
        return;
    }
    peer->asking = false;
    if (exe) {
        peer->sandboxExe = std::move(exe);
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        // A proxy that never answers must not hold the event back for ever, nor anybody else.
        peer->waiting.front().proxySilent = true;
    } else {
        Waiting failed = std::move(peer->waiting.front());
        peer->waiting.pop_front();
        g_dbus_method_invocation_return_gerror(failed.invocation, error);
        failed.ready(nullptr);
    }
    g_clear_error(&error);
    call->cache->serve(*peer);
}

} // namespace Auditrelayd
