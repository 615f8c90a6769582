#pragma once

#include "Condition.h"

namespace Core {

class WakeupTimer;

/// Satisfied at once, then again each time the interval has passed after a start of the task.
class ConditionInterval : public Condition {
public:
    ConditionInterval(int seconds, ConditionWatcher *watcher);
    ~ConditionInterval() override;

    void taskWasTriggered() override;

private:
    WakeupTimer *m_timer;
    int m_seconds;
};

} // namespace Core
