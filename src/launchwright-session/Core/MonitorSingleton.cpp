/*
 * Keeps a cached online flag and connection type, refreshed from a network state source.
 * Construction or a change signal from the source queues one update(), which reads the source and
 * emits stateChanged() only if the cached pair changed. Until the event loop has run the first
 * update, the monitor reports offline and None.
 */
#include "MonitorSingleton.h"

#include "NetworkStateSource.h"

namespace Core {

MonitorSingleton *MonitorSingleton::instance()
{
    static auto *monitor = new MonitorSingleton(NetworkStateSource::create());
    return monitor;
}

MonitorSingleton::MonitorSingleton(NetworkStateSource *source, QObject *parent)
    : QObject(parent)
    , m_source(source)
{
    m_source->setParent(this);
    connect(m_source, &NetworkStateSource::changed, this, &MonitorSingleton::scheduleUpdate);
    scheduleUpdate();
}

MonitorSingleton::~MonitorSingleton() = default;

int MonitorSingleton::connectionTypeForBearer(int bearerType)
{
    switch (bearerType) {
    case 1:
        return Ethernet;
    case 2:
    case 8:
        return Wifi;
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
        return Cellular;
    case 7:
        return Bluetooth;
    default:
        return None;
    }
}

void MonitorSingleton::scheduleUpdate()
{
    // Configuration signals come in bursts; the state is read once, outside the manager's emission.
    if (m_updatePending)
        return;
    m_updatePending = true;
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

void MonitorSingleton::update()
{
    // Cleared before the source is read, so a change signalled during the reads queues another
    // update instead of being lost.
    m_updatePending = false;
    const bool wasOnline = m_online;
    const int oldType = m_type;
    m_online = m_source->isOnline();
    // Bearers 2 and 8 both give Wifi, so a switch between them while online emits nothing.
    m_type = m_online ? connectionTypeForBearer(m_source->defaultBearerType()) : None;
    if (m_online != wasOnline || m_type != oldType)
        emit stateChanged();
}

} // namespace Core
