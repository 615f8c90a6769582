#pragma once

#include "EventFilter.h"

#include <gio/gio.h>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Auditrelayd {

/// The filters that client connections installed, keyed by their unique bus names, and the watch
/// that drops a connection's filter when it leaves the bus.
class ConnectionFilters {
public:
    struct Entry {
        std::string text;
        ParsedFilter filter;
    };

    ConnectionFilters() = default;
    ConnectionFilters(const ConnectionFilters &) = delete;
    ConnectionFilters &operator=(const ConnectionFilters &) = delete;
    ~ConnectionFilters();

    /// Stores the filter; true when it replaced an earlier one of the same connection.
    bool store(const std::string &sender, std::string text, ParsedFilter filter);
    /// Removes the sender's filter. A sender without one is warned about as a line that `user`
    /// (none: not known) caused, of the user's few a minute.
    void remove(const std::string &sender, std::optional<uid_t> user);
    const ParsedFilter *find(const std::string &sender) const;
    const std::map<std::string, Entry> &entries() const { return m_entries; }

    /// Watches the sender's name on the connection, once per sender, until it leaves the bus; what
    /// its leaving writes is a line of `user`, who asked for the watch.
    void watch(GDBusConnection *connection, const std::string &sender, std::optional<uid_t> user);

private:
    struct Watch {
        guint id;
        std::optional<uid_t> user;
    };

    static void onVanished(GDBusConnection *connection, const gchar *name, gpointer self);

    std::map<std::string, Entry> m_entries;
    std::map<std::string, Watch> m_watches;
};

} // namespace Auditrelayd
