/*
 * Maps events to the hook interface's method names and stores a hook's subscription.
 */
#include "controller/Hook.h"

#include <utility>

namespace Core::PKM {

std::string eventMethodName(EventType event)
{
    switch (event) {
    case EventType::Install:
        return "OnInstall";
    case EventType::Remove:
        return "OnRemove";
    case EventType::Upgrade:
        return "OnUpgrade";
    }
    // Only for numbers outside the enumeration; it returns text, so logging code can call it.
    return "OnUnknownEvent";
}

Hook::Hook(BusType busType, std::string serviceName, std::set<EventType> events)
    : m_busType(busType)
    , m_serviceName(std::move(serviceName))
    , m_events(std::move(events))
{
}

} // namespace Core::PKM
