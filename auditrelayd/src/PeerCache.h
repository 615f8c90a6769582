#pragma once

#include "ProcessInfo.h"

#include <deque>
#include <functional>
#include <gio/gio.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Auditrelayd {

/// Who is behind each bus connection that sends events. A connection's credentials never change
/// while it lives, so the bus is asked once per connection (by its unique name) and the answer is
/// dropped when the name leaves the bus; the process's /proc files are kept open and read again
/// for every event, so that its fields are those of the moment without opening anything. A
/// sandbox proxy is asked which application it serves without waiting for it: the main loop serves
/// other callers meanwhile. Events of one connection are identified in the order they came.
class PeerCache {
public:
    struct Caller {
        proc_info info;
        SenderIdentity sender;
    };
    /// Gets the identified caller, or nullptr when the call was answered with an error already.
    using Ready = std::function<void(const Caller *caller)>;

    /// Identifies callers of `connection`.
    explicit PeerCache(GDBusConnection *connection);
    PeerCache(const PeerCache &) = delete;
    PeerCache &operator=(const PeerCache &) = delete;
    ~PeerCache();

    /// Identifies the sender of one event and hands it to `ready`, at once when its connection is
    /// known and needs no answer from a sandbox proxy, else when the answers are in.
    void identify(GDBusMethodInvocation *invocation, Ready ready);

private:
    struct Waiting {
        GDBusMethodInvocation *invocation;
        Ready ready;
        bool proxySilent = false; // its proxy gave no answer in time: /proc tells
    };
    struct Peer {
        std::string name;
        bool known = false; // the bus answered with the credentials
        std::int32_t pid = -1;
        std::int32_t uid = -1;
        std::vector<std::uint32_t> gids;
        ProcessFiles process;
        ProcessFiles parent;
        std::optional<std::string> sandboxExe;
        bool asking = false; // a call for this connection is out
        bool gone = false;   // its name left the bus
        guint leaveWatch = 0;
        std::deque<Waiting> waiting;
    };
    struct Call;

    static void onLeft(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                       GVariant *parameters, gpointer self);
    static void onCredentials(GObject *source, GAsyncResult *result, gpointer call);
    static void onSandboxAnswer(GObject *source, GAsyncResult *result, gpointer call);
    Peer *find(const std::string &name);
    void serve(Peer &peer);
    void forget(const std::string &name);

    GDBusConnection *m_connection;
    GCancellable *m_cancellable;
    std::map<std::string, std::unique_ptr<Peer>> m_peers;
};

} // namespace Auditrelayd
