/*
 * Keeps one parsed filter per D-Bus sender and drops it once that sender leaves the bus. Storing
 * and watching are separate steps that fill separate maps; the vanished callback joins them by
 * ending the watch and then calling remove. That callback receives a raw pointer to this object.
 */
#include "ConnectionFilters.h"

#include <caller/GLibCallerLog.h>

namespace Auditrelayd {

ConnectionFilters::~ConnectionFilters()
{
    // Ends the watches first, since a later callback would use the destroyed object.
    for (const auto &[name, watch] : m_watches)
        g_bus_unwatch_name(watch.id);
}

bool ConnectionFilters::store(const std::string &sender, std::string text, ParsedFilter filter)
{
    // Checked before the assignment, because operator[] creates a missing entry.
    const bool replaced = m_entries.count(sender) != 0;
    m_entries[sender] = Entry{std::move(text), std::move(filter)};
    return replaced;
}

void ConnectionFilters::remove(const std::string &sender, std::optional<uid_t> user)
{
    if (m_entries.erase(sender))
        g_debug("Filter for connection (connection = %s) was removed", sender.c_str());
    else
        Caller::logAboutCaller(G_LOG_LEVEL_WARNING, user,
                               "No filter for connection (connection = %1) in AUDITRELAYD storage.", {sender});
}

const ParsedFilter *ConnectionFilters::find(const std::string &sender) const
{
    const auto found = m_entries.find(sender);
    // Points into the map: valid until the sender's entry is removed, and a later store changes
    // what it shows.
    return found == m_entries.end() ? nullptr : &found->second.filter;
}

void ConnectionFilters::watch(GDBusConnection *connection, const std::string &sender, std::optional<uid_t> user)
{
    // A second watch would overwrite the first one's id, which could then no longer be ended.
    if (m_watches.count(sender))
        return;
    g_debug("Adding D-Bus %s watcher.", sender.c_str());
    m_watches[sender] = Watch{g_bus_watch_name_on_connection(connection, sender.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                             nullptr, onVanished, this, nullptr),
                              user};
}

void ConnectionFilters::onVanished(GDBusConnection *, const gchar *name, gpointer data)
{
    auto *self = static_cast<ConnectionFilters *>(data);
    const std::string sender = name;
    std::optional<uid_t> user;
    const auto found = self->m_watches.find(sender);
    if (found != self->m_watches.end()) {
        g_bus_unwatch_name(found->second.id);
        user = found->second.user;
        self->m_watches.erase(found);
    }
    g_debug("Stopped watching: %s.", sender.c_str());
    self->remove(sender, user);
}

} // namespace Auditrelayd
