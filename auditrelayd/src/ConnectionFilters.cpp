#include "ConnectionFilters.h"

namespace Auditrelayd {

ConnectionFilters::~ConnectionFilters()
{
    for (const auto &[name, id] : m_watches)
        g_bus_unwatch_name(id);
}

bool ConnectionFilters::store(const std::string &sender, std::string text, ParsedFilter filter)
{
    const bool replaced = m_entries.count(sender) != 0;
    m_entries[sender] = Entry{std::move(text), std::move(filter)};
    return replaced;
}

void ConnectionFilters::remove(const std::string &sender)
{
    if (m_entries.erase(sender))
        g_debug("Filter for connection (connection = %s) was removed", sender.c_str());
    else
        g_warning("No filter for connection (connection = %s) in AUDITRELAYD storage.", sender.c_str());
}

const ParsedFilter *ConnectionFilters::find(const std::string &sender) const
{
    const auto found = m_entries.find(sender);
    return found == m_entries.end() ? nullptr : &found->second.filter;
}

void ConnectionFilters::watch(GDBusConnection *connection, const std::string &sender)
{
    if (m_watches.count(sender))
        return;
    g_debug("Adding D-Bus %s watcher.", sender.c_str());
    m_watches[sender] = g_bus_watch_name_on_connection(connection, sender.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                       nullptr, onVanished, this, nullptr);
}

void ConnectionFilters::onVanished(GDBusConnection *, const gchar *name, gpointer data)
{
    auto *self = static_cast<ConnectionFilters *>(data);
    const std::string sender = name;
    const auto found = self->m_watches.find(sender);
    if (found != self->m_watches.end()) {
        g_bus_unwatch_name(found->second);
        self->m_watches.erase(found);
    }
    g_debug("Stopped watching: %s.", sender.c_str());
    self->remove(sender);
}

} // namespace Auditrelayd
