#include "PeerCache.h"

#include "EventPipeline.h"
#include "Later.h"

#include <caller/GLibCallerLog.h>
#include <utility>

namespace Auditrelayd {

/// A question to a sandbox proxy; it names the connection, not the peer, which may be gone by
/// the time the answer comes.
struct PeerCache::Call {
    PeerCache *cache;
    std::string name;
};

PeerCache::PeerCache(GDBusConnection *connection)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
    , m_cancellable(g_cancellable_new())
    , m_identities(connection)
{
    m_identities.setLeft([this](const std::string &name) {
        Peer *peer = find(name);
        if (!peer)
            return;
        if (peer->asking || !peer->waiting.empty())
            peer->gone = true;
        else
            forget(name);
    });
}

PeerCache::~PeerCache()
{
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    g_object_unref(m_connection);
}

PeerCache::Peer *PeerCache::find(const std::string &name)
{
    const auto found = m_peers.find(name);
    return found == m_peers.end() ? nullptr : &found->second;
}

void PeerCache::identify(const EventCall &call, Ready ready)
{
    const char *sender = call.sender();
    if (!sender) {
        const Described unknown;
        ready(&unknown);
        return;
    }
    Peer &peer = m_peers[sender];
    peer.name = sender;
    if (peer.waiting.size() >= MaxWaitingEvents) {
        refuseWaiting(call, peer);
        return;
    }
    peer.waiting.push_back(Waiting{call, std::move(ready)});
    serve(peer);
}

void PeerCache::reported_uid(const EventCall &call, std::function<void(std::optional<std::uint32_t> uid)> done)
{
    if (!call.sender()) {
        done(std::nullopt);
        return;
    }
    m_identities.lookup(call.sender(), [done = std::move(done)](const Caller::Identity *identity) {
        if (identity && identity->credentials.uid != Caller::InvalidUid)
            done(static_cast<std::uint32_t>(identity->credentials.uid));
        else
            done(std::nullopt);
    });
}

// A connection that sends events faster than they can be identified would grow the root daemon's
// memory with each one: past a few, its events are refused at once.
void PeerCache::refuseWaiting(const EventCall &call, const Peer &peer)
{
    const Caller::Identity *identity = m_identities.known(peer.name);
    std::optional<uid_t> uid;
    if (identity && identity->credentials.uid != Caller::InvalidUid)
        uid = identity->credentials.uid;
    Caller::logAboutCaller(G_LOG_LEVEL_WARNING, uid,
                           "Not recording an event of %1 (uid %2): %3 of its events wait to be identified.",
                           {peer.name, uid ? std::to_string(*uid) : "unknown", std::to_string(peer.waiting.size())});
    call.reply(STATUS_NOT_WRITTEN);
}

void PeerCache::describe(Peer &peer, const Caller::Identity *identity)
{
    Described described;
    if (!identity) {
        peer.undescribed = true;
        peer.described = described;
        return;
    }
    described.info = describe_caller(*identity, true, &peer.proxy);
    described.sender.ruid = described.sender.euid = static_cast<std::uint32_t>(identity->credentials.uid);
    if (identity->credentials.groups)
        described.sender.gids.assign(identity->credentials.groups->begin(), identity->credentials.groups->end());
    peer.described = std::move(described);
}

bool PeerCache::proxyRecentlySilent(const Peer &peer) const
{
    return peer.proxySilentSince && std::chrono::steady_clock::now() - *peer.proxySilentSince < SilentProxyPause;
}

// Hands out the waiting events of the connection until one needs an answer that is not in yet.
void PeerCache::serve(Peer &peer)
{
    const std::string name = peer.name;
    while (!peer.asking && !peer.waiting.empty()) {
        if (!peer.described) {
            if (const Caller::Identity *identity = m_identities.known(name)) {
                describe(peer, identity);
            } else {
                peer.asking = true;
                m_identities.lookup(name, [this, name](const Caller::Identity *identity) {
                    Peer *asked = find(name);
                    if (!asked)
                        return;
                    asked->asking = false;
                    describe(*asked, identity);
                    serve(*asked);
                });
                return;
            }
        }
        Described caller = *peer.described;
        if (peer.proxy && peer.sandboxExe) {
            caller.info.exe = *peer.sandboxExe;
        } else if (peer.proxy && !proxyRecentlySilent(peer)) {
            peer.asking = true;
            ask_sandbox_proxy(m_connection, name.c_str(), m_cancellable, onSandboxAnswer, new Call{this, name});
            return;
        }
        Waiting next = std::move(peer.waiting.front());
        peer.waiting.pop_front();
        next.ready(&caller);
    }
    // A connection the bus could not describe is asked again with its next event.
    if (!peer.asking && peer.waiting.empty() && (peer.gone || peer.undescribed))
        forget(name);
}

void PeerCache::forget(const std::string &name)
{
    m_peers.erase(name);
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
    // The answer is handed over inside the bus library, which holds the connection meanwhile: the
    // events it lets through are answered from a source of their own.
    PeerCache *cache = call->cache;
    GCancellable *cancellable = G_CANCELLABLE(g_object_ref(cache->m_cancellable));
    run_later([cache, cancellable, name = call->name, exe = std::move(exe), error]() mutable {
        if (!g_cancellable_is_cancelled(cancellable))
            cache->sandboxAnswered(name, std::move(exe), error);
        g_clear_error(&error);
        g_object_unref(cancellable);
    });
}

void PeerCache::sandboxAnswered(const std::string &name, std::optional<std::string> exe, GError *error)
{
    Peer *peer = find(name);
    if (!peer)
        return;
    peer->asking = false;
    if (exe) {
        peer->sandboxExe = std::move(exe);
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        // A proxy that never answers must not hold its events back for ever, nor anybody else, nor
        // be waited for with each of them.
        peer->proxySilentSince = std::chrono::steady_clock::now();
    } else if (!peer->waiting.empty()) {
        Waiting failed = std::move(peer->waiting.front());
        peer->waiting.pop_front();
        failed.call.fail(error);
        failed.ready(nullptr);
    }
    serve(*peer);
}

} // namespace Auditrelayd
