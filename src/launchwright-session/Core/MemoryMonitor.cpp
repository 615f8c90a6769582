/*
 * Reads the memory level from the OOM controller on a repeating timer and signals only when a
 * reading differs from the last one. One process-wide monitor owns the timer, which does not run
 * until start() is called; a change of level also resets how often the timer fires.
 */
#include "MemoryMonitor.h"

#include "OomController.h"

#include <QDebug>
#include <QTimer>

namespace Core {

class MemoryMonitorPrivate {
public:
    explicit MemoryMonitorPrivate(MemoryMonitor *q);
    void checkOomState();

    OomController oomController;
    MemoryMonitor::MemoryLevel level = 0;
    QTimer timer;
    MemoryMonitor *q;
};

MemoryMonitorPrivate::MemoryMonitorPrivate(MemoryMonitor *q)
    : q(q)
{
    timer.setInterval(oomController.checkInterval());
    QObject::connect(&timer, &QTimer::timeout, q, [this] { checkOomState(); });
}

void MemoryMonitorPrivate::checkOomState()
{
    const MemoryMonitor::MemoryLevel current = oomController.readMemoryLevel();
    if (current == level)
        return;
    // Stored before the signal, so a slot that calls level() sees the new value.
    level = current;
    emit q->levelChanged(level);
    if (level == 3)
        qDebug() << "Memory level: critical";
    else if (level == 2)
        qDebug() << "Memory level: low";
    else
        qDebug() << "Memory level: normal";
    // Critical memory is watched closely; otherwise polling stays cheap.
    timer.setInterval(level == 3 ? oomController.lowMemoryCheckInterval() : oomController.checkInterval());
}

MemoryMonitor *MemoryMonitor::instance()
{
    static MemoryMonitor *monitor = new MemoryMonitor;
    return monitor;
}

MemoryMonitor::MemoryMonitor()
    : d(new MemoryMonitorPrivate(this))
{
}

MemoryMonitor::~MemoryMonitor() = default;

MemoryMonitor::MemoryLevel MemoryMonitor::level() const
{
    return d->level;
}

void MemoryMonitor::start()
{
    d->timer.start();
}

void MemoryMonitor::stop()
{
    // Interval and level stay as they are, so a later start() resumes at the last pace and signals
    // only if the level differs by then.
    d->timer.stop();
}

bool MemoryMonitor::isRunning() const
{
    return d->timer.isActive();
}

} // namespace Core
