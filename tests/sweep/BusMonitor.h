#pragma once
// Root's view of one bus while the sweep runs: a monitor connection that records every message in
// the order the bus daemon passed them on, and the process of every connection that appears.

#include "Gio.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Sweep {

/// What the sweep needs of one message the bus passed on.
struct Observed {
    std::uint64_t sequence = 0;
    std::string bus;
    GDBusMessageType type = G_DBUS_MESSAGE_TYPE_INVALID;
    std::string sender;
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::string errorName;
    guint32 serial = 0;
    guint32 replySerial = 0;
    /// The string arguments of the bus daemon's NameOwnerChanged.
    std::vector<std::string> names;
    /// The arguments, printed and cut, of calls to the names whose arguments are kept.
    std::string arguments;
};

class BusMonitor {
public:
    /// SEQUENCE numbers the messages of every monitor of the process in one order; the arguments
    /// of calls to KEPT (the notifiers) are recorded.
    BusMonitor(std::string bus, GDBusConnection *query, std::atomic<std::uint64_t> &sequence,
               std::vector<std::string> kept);
    ~BusMonitor();

    void start();
    /// Returns once the monitor has seen everything the bus passed on before this call.
    void catchUp();
    void stop();

    std::vector<Observed> observed() const;
    /// The process of a connection seen appearing, if the bus could still tell it.
    std::optional<pid_t> processOf(const std::string &unique) const;
    void knowProcess(const std::string &unique, pid_t pid);

private:
    static GDBusMessage *filter(GDBusConnection *connection, GDBusMessage *message, gboolean incoming, gpointer data);
    void record(GDBusMessage *message);
    void lookUp(const std::string &unique);

    std::string m_bus;
    GDBusConnection *m_query;
    std::atomic<std::uint64_t> &m_sequence;
    std::vector<std::string> m_kept;
    Connection m_connection;
    guint m_filter = 0;
    std::atomic<bool> m_monitoring{false};
    std::atomic<guint32> m_awaitedSerial{0};
    std::atomic<bool> m_awaitedSeen{false};
    std::string m_queryName;
    mutable std::mutex m_mutex;
    std::vector<Observed> m_observed;
    std::map<std::string, pid_t> m_processes;
};

} // namespace Sweep
