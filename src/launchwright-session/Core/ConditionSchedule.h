#pragma once

#include "Condition.h"

#include <QDateTime>
#include <memory>

namespace Core {

class ConditionSchedulePrivate;

/// Satisfied when the time daemon calls back for the task's event, until the task has started.
class ConditionSchedule : public Condition {
public:
    ConditionSchedule(const QString &taskId, const QVariantMap &schedule, ConditionWatcher *watcher);
    ConditionSchedule(const QString &taskId, const QDateTime &startTime, ConditionWatcher *watcher);
    ~ConditionSchedule() override;

    void configRestored() override;
    void taskWasTriggered() override;
    void taskWasRemoved() override;

private:
    std::unique_ptr<ConditionSchedulePrivate> d;
    friend class ConditionSchedulePrivate;
};

} // namespace Core
