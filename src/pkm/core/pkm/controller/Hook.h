#pragma once

#include <set>
#include <string>

namespace Core::PKM {

/// The package events that hooks subscribe to; the numbers are fixed.
enum class EventType { Install = 0, Remove = 1, Upgrade = 2 };

/// The bus a hook service lives on.
enum class BusType { System = 0, Session = 1 };

/// The hook interface's method for an event: "OnInstall", "OnRemove" or "OnUpgrade".
std::string eventMethodName(EventType event);

/// One service subscribed to package events by a hook file.
class Hook {
public:
    Hook(BusType busType, std::string serviceName, std::set<EventType> events);

    BusType busType() const { return m_busType; }
    const std::string &serviceName() const { return m_serviceName; }
    const std::set<EventType> &events() const { return m_events; }
    bool isSubscribedTo(EventType event) const { return m_events.contains(event); }

private:
    BusType m_busType;
    std::string m_serviceName;
    std::set<EventType> m_events;
};

} // namespace Core::PKM
