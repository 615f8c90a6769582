/*
 * Forwards the singleton's stateChanged as its own signal and caches nothing: both getters ask the
 * singleton at call time, so a listener reads its current values.
 */
#include "ConnectionMonitor.h"

#include "MonitorSingleton.h"

namespace Core {

ConnectionMonitor::ConnectionMonitor(QObject *parent)
    : QObject(parent)
{
    connect(MonitorSingleton::instance(), &MonitorSingleton::stateChanged, this, &ConnectionMonitor::stateChanged);
}

ConnectionMonitor::~ConnectionMonitor() = default;

bool ConnectionMonitor::isOnline() const
{
    return MonitorSingleton::instance()->isOnline();
}

int ConnectionMonitor::connectionType() const
{
    return MonitorSingleton::instance()->connectionType();
}

} // namespace Core
