/*
 * Starts a wakeup timer at construction; its timeout marks the condition satisfied, and nothing in
 * this class clears that again.
 */
#include "ConditionDelay.h"

#include "WakeupTimer.h"

namespace Core {

ConditionDelay::ConditionDelay(int seconds, ConditionWatcher *watcher)
    : Condition(QStringLiteral("StartDelay"), watcher)
    , m_timer(new WakeupTimer(this))
{
    connect(m_timer, &WakeupTimer::timeout, this, [this] { setSatisfied(true); });
    m_timer->start(seconds);
}

ConditionDelay::~ConditionDelay() = default;

} // namespace Core
