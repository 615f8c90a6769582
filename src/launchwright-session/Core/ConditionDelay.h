#pragma once

#include "Condition.h"

namespace Core {

class WakeupTimer;

/// Satisfied once the start delay has passed, even while the device slept.
class ConditionDelay : public Condition {
public:
    ConditionDelay(int seconds, ConditionWatcher *watcher);
    ~ConditionDelay() override;

private:
    WakeupTimer *m_timer;
};

} // namespace Core
