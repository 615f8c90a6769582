#pragma once

#include "Condition.h"

#include "Core/ApplicationRegistry.h"

namespace Core {

/// Satisfied until the task has run once in this session (the sentinel lives in the runtime directory).
class ConditionOnce : public Condition {
public:
    ConditionOnce(const ApplicationRegistry::TaskInfo &task, ConditionWatcher *watcher);
    ~ConditionOnce() override;

    void taskWasTriggered() override;

private:
    QString m_sentinel;
};

} // namespace Core
