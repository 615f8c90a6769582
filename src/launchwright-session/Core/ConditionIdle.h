#pragma once

#include "Condition.h"

class DisplayBlanking;

namespace Core {

/// Satisfied while the display is blanked.
class ConditionIdle : public Condition {
public:
    explicit ConditionIdle(ConditionWatcher *watcher);
    ~ConditionIdle() override;

private:
    void evaluate();

    DisplayBlanking *m_blanking;
};

} // namespace Core
