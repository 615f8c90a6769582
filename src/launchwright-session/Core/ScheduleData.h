#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace Core {

/// When a scheduled task runs: one moment (start equal to end) or a recurrence within start and end.
struct ScheduleData {
    /// From a "Schedule" hint: "StartDate", "EndDate" (ISO 8601) and the lists "Months", "WeekDays",
    /// "Hours" and "Minutes".
    static ScheduleData fromSchedule(const QString &taskId, const QVariantMap &schedule);
    /// From a "StartTime" hint: that one moment.
    static ScheduleData fromStartTime(const QString &taskId, const QDateTime &startTime);

    /// The full task id, which the event carries as its "eventId".
    QString taskId;
    QDateTime start;
    QDateTime end;
    QList<int> months;
    QList<int> weekdays;
    QList<int> hours;
    QList<int> minutes;
};

} // namespace Core
