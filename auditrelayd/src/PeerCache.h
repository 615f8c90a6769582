#pragma once

#include "EventCall.h"
#include "ProcessInfo.h"
#include "caller/GDBusPeers.h"

#include <chrono>
#include <deque>
#include <functional>
#include <gio/gio.h>
#include <map>
#include <optional>
#include <string>

namespace Auditrelayd {

/// Who is behind each bus connection that sends events, on the thread that reads the calls. The
/// bus is asked once per connection (by its unique name) and the connecting process's facts are
/// read once, when its answer comes; a process that took the pid of the one that connected is
/// never described, its events say "<UNKNOWN>" program instead. All is dropped when the name
/// leaves the bus. A sandbox proxy is asked which application it serves without waiting; a proxy
/// that gave no answer in time is asked again at most once a minute, and meanwhile its events are
/// recorded as /proc describes the proxy. Events of one connection are identified in the order
/// they came, and at most MaxWaitingEvents of them wait at a time: those past that are answered at
/// once as not written.
class PeerCache {
public:
    /// One caller as its event records it, and the ids that decide what it may record.
    struct Described {
        proc_info info;
        SenderIdentity sender;
    };
    /// Gets the identified caller, or nullptr when the call was answered with an error already.
    using Ready = std::function<void(const Described *caller)>;

    static constexpr std::size_t MaxWaitingEvents = 64;
    static constexpr std::chrono::seconds SilentProxyPause{60};

    /// Identifies callers of `connection`; made, asked and destroyed on the thread that reads it.
    explicit PeerCache(GDBusConnection *connection);
    PeerCache(const PeerCache &) = delete;
    PeerCache &operator=(const PeerCache &) = delete;
    ~PeerCache();

    /// Identifies the sender of one event and hands it to `ready`: at once when its connection is
    /// known and needs no answer from a sandbox proxy, else when the answers are in.
    void identify(const EventCall &call, Ready ready);

    /// The uid the bus reports for the call's sender, for log lines about it; none when the bus
    /// cannot tell.
    void reported_uid(const EventCall &call, std::function<void(std::optional<std::uint32_t> uid)> done);

private:
    struct Waiting {
        EventCall call;
        Ready ready;
    };
    struct Peer {
        std::string name;
        std::optional<Described> described; // read once for the connection
        bool undescribed = false;           // the bus could not describe it: asked again next time
        bool proxy = false;                 // a sandbox proxy: its application is asked for
        std::optional<std::string> sandboxExe;
        std::optional<std::chrono::steady_clock::time_point> proxySilentSince;
        bool asking = false; // the bus or the proxy is asked
        bool gone = false;   // its name left the bus
        std::deque<Waiting> waiting;
    };
    struct Call;

    static void onSandboxAnswer(GObject *source, GAsyncResult *result, gpointer call);
    Peer *find(const std::string &name);
    void describe(Peer &peer, const Caller::Identity *identity);
    bool proxyRecentlySilent(const Peer &peer) const;
    void sandboxAnswered(const std::string &name, std::optional<std::string> exe, GError *error);
    void serve(Peer &peer);
    void forget(const std::string &name);
    void refuseWaiting(const EventCall &call, const Peer &peer);

    GDBusConnection *m_connection;
    GCancellable *m_cancellable;
    std::map<std::string, Peer> m_peers;
    Caller::GDBusPeers m_identities;
};

} // namespace Auditrelayd
