/*
 * Passes the monitor's online state and connection type through accepts(), at construction and
 * again on each change the monitor reports.
 */
#include "ConditionInternet.h"

#include "ConnectionMonitor.h"
#include "MonitorSingleton.h"

namespace Core {

ConditionInternet::ConditionInternet(int typeMask, ConditionWatcher *watcher)
    : Condition(QStringLiteral("internet"), watcher)
    , m_typeMask(typeMask)
    , m_monitor(new ConnectionMonitor(this))
{
    connect(m_monitor, &ConnectionMonitor::stateChanged, this, &ConditionInternet::evaluate);
    evaluate();
}

ConditionInternet::~ConditionInternet() = default;

bool ConditionInternet::accepts(int typeMask, bool online, int connectionType)
{
    if (!online)
        return false;
    // Comes before the switch, so a zero mask also accepts connection types the switch has no case
    // for.
    if (typeMask == 0)
        return true;
    // With mask 6, wifi gives 6 & 2 = 2, accepted; ethernet gives 6 & 1 = 0, refused.
    switch (connectionType) {
    case MonitorSingleton::Ethernet:
        return typeMask & 1;
    case MonitorSingleton::Wifi:
        return typeMask & 2;
    case MonitorSingleton::Cellular:
        return typeMask & 4;
    default:
        return false;
    }
}

void ConditionInternet::evaluate()
{
    setSatisfied(accepts(m_typeMask, m_monitor->isOnline(), m_monitor->connectionType()));
}

} // namespace Core
