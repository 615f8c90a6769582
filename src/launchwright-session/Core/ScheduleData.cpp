/*
 * Turns the timing hints of a scheduled task into one structure, as a recurrence or as a single
 * moment.
 */
#include "ScheduleData.h"

namespace Core {
namespace {

// A missing value gives an empty list, and an item that is no number becomes 0: "5" and "x" give 5
// and 0.
QList<int> intList(const QVariant &value)
{
    QList<int> list;
    for (const QVariant &item : value.toList())
        list.append(item.toInt());
    return list;
}

} // namespace

ScheduleData ScheduleData::fromSchedule(const QString &taskId, const QVariantMap &schedule)
{
    ScheduleData data;
    data.taskId = taskId;
    // A missing or malformed date leaves an invalid QDateTime; no error is reported.
    data.start = QDateTime::fromString(schedule.value(QStringLiteral("StartDate")).toString(), Qt::ISODate);
    data.end = QDateTime::fromString(schedule.value(QStringLiteral("EndDate")).toString(), Qt::ISODate);
    data.months = intList(schedule.value(QStringLiteral("Months")));
    data.weekdays = intList(schedule.value(QStringLiteral("WeekDays")));
    data.hours = intList(schedule.value(QStringLiteral("Hours")));
    data.minutes = intList(schedule.value(QStringLiteral("Minutes")));
    return data;
}

ScheduleData ScheduleData::fromStartTime(const QString &taskId, const QDateTime &startTime)
{
    ScheduleData data;
    data.taskId = taskId;
    data.start = startTime;
    data.end = startTime;
    return data;
}

} // namespace Core
