/*
 * Starts out satisfied, so the first run need not wait; each trigger clears the condition and
 * starts the timer, whose timeout satisfies it again.
 */
#include "ConditionInterval.h"

#include "WakeupTimer.h"

namespace Core {

ConditionInterval::ConditionInterval(int seconds, ConditionWatcher *watcher)
    : Condition(QStringLiteral("Interval"), watcher)
    , m_timer(new WakeupTimer(this))
    , m_seconds(seconds)
{
    connect(m_timer, &WakeupTimer::timeout, this, [this] { setSatisfied(true); });
    setSatisfied(true);
}

ConditionInterval::~ConditionInterval() = default;

void ConditionInterval::taskWasTriggered()
{
    setSatisfied(false);
    m_timer->start(m_seconds);
}

} // namespace Core
