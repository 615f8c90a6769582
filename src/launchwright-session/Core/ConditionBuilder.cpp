/*
 * Turns a task's hints and condition words into Condition objects that are handed to its watcher.
 * Hints come first, and an unacceptable one ends the build with an InvalidArgs error. The words
 * follow, and an unknown one is only logged and skipped. Conditions added before a failing hint
 * are not taken back here.
 */
#include "ConditionBuilder.h"

#include "ConditionBattery.h"
#include "ConditionDelay.h"
#include "ConditionIdle.h"
#include "ConditionInternet.h"
#include "ConditionInterval.h"
#include "ConditionOnce.h"
#include "ConditionSchedule.h"
#include "ConditionWatcher.h"

#include <QLoggingCategory>
#include <algorithm>
#include <caller/QtCallerLog.h>

namespace Core {
namespace {

// In seconds, while the gap below is in minutes; both amount to a quarter of an hour.
constexpr int minimumInterval = 900;
constexpr int minimumMinuteGap = 15;

Error invalid(const char *message)
{
    return Error(Error::InvalidArgs, QString::fromLatin1(message));
}

// A missing key gives an empty list, which allAtMost accepts, so a schedule may leave fields out.
// An item that is not a number becomes 0.
QList<int> intList(const QVariantMap &map, const QString &key)
{
    QList<int> list;
    for (const QVariant &item : map.value(key).toList())
        list.append(item.toInt());
    return list;
}

bool allAtMost(const QList<int> &values, uint maximum)
{
    // The cast turns a negative value into a very large one, so a single comparison rejects both
    // ends of the range.
    return std::all_of(values.begin(), values.end(), [maximum](int value) { return uint(value) <= maximum; });
}

bool scheduleIsValid(const QVariantMap &schedule)
{
    QList<int> minutes = intList(schedule, QStringLiteral("Minutes"));
    // Sorting puts the closest minutes next to each other, so comparing neighbours is enough: 30,
    // 0, 20 becomes 0, 20, 30 and fails on the last gap of 10. A repeated minute fails with a gap
    // of 0.
    std::sort(minutes.begin(), minutes.end());
    if (!allAtMost(minutes, 59))
        return false;
    for (int i = 1; i < minutes.size(); ++i) {
        if (minutes[i] - minutes[i - 1] < minimumMinuteGap)
            return false;
    }
    // Weekdays and months count from 0, so a weekday of 7 or a month of 12 is refused.
    return allAtMost(intList(schedule, QStringLiteral("Hours")), 23) &&
           allAtMost(intList(schedule, QStringLiteral("WeekDays")), 6) &&
           allAtMost(intList(schedule, QStringLiteral("Months")), 11);
}

// Ethernet, wifi and cellular have the bits 1, 2 and 4, and "wifi-or-ethernet" is the sum 3. An
// unknown type is logged on behalf of the user and then gives 0, the same mask as no argument.
int internetMask(const QString &argument, std::optional<uid_t> user)
{
    if (argument.isEmpty())
        return 0;
    if (argument == QLatin1String("ethernet"))
        return 1;
    if (argument == QLatin1String("wifi"))
        return 2;
    if (argument == QLatin1String("cellular"))
        return 4;
    if (argument == QLatin1String("wifi-or-ethernet"))
        return 3;
    Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user, "Unknown connection type \"%1\"",
                           {argument});
    return 0;
}

Error buildFromHints(ConditionWatcher *watcher, const ApplicationRegistry::TaskInfo &task, const QVariantMap &hints)
{
    const QString taskId = task.id.toString();
    // Keys not handled in this loop are passed over without an error; "Conditions" is one of them
    // and is read later by build.
    for (auto hint = hints.begin(); hint != hints.end(); ++hint) {
        const QString &key = hint.key();
        if (key == QLatin1String("StartDelay")) {
            if (task.type != QLatin1String("worker"))
                return invalid("StartDelay not allowed for this task");
            const int seconds = hint.value().toInt();
            if (seconds < 0)
                return invalid("Delay cannot be negative");
            // A delay of 0 is accepted but needs no condition.
            if (seconds > 0)
                watcher->addCondition(new ConditionDelay(seconds, watcher));
        } else if (key == QLatin1String("Interval")) {
            if (task.type != QLatin1String("periodic"))
                return invalid("Interval not allowed for this task");
            const int seconds = hint.value().toInt();
            // A value that is not a number reads as 0 and is refused here as well.
            if (seconds < minimumInterval)
                return invalid("Minimum interval is 15 minutes");
            watcher->addCondition(new ConditionInterval(seconds, watcher));
        } else if (key == QLatin1String("Schedule")) {
            if (task.type != QLatin1String("scheduled"))
                return invalid("Schedule not allowed for this task");
            const QVariantMap schedule = hint.value().toMap();
            if (!scheduleIsValid(schedule))
                return invalid("Task schedule invalid");
            watcher->addCondition(new ConditionSchedule(taskId, schedule, watcher));
        } else if (key == QLatin1String("StartTime")) {
            if (task.type != QLatin1String("scheduled"))
                return invalid("Start time not allowed for this task");
            const QDateTime startTime = QDateTime::fromString(hint.value().toString(), Qt::ISODate);
            if (!startTime.isValid())
                return invalid("Invalid start time");
            // A scheduled task that gives both "Schedule" and "StartTime" gets two separate
            // conditions.
            watcher->addCondition(new ConditionSchedule(taskId, startTime, watcher));
        }
    }
    return Error();
}

} // namespace

Error ConditionBuilder::build(ConditionWatcher *watcher, const ApplicationRegistry::TaskInfo &task,
                              const QVariantMap &hints, std::optional<uid_t> user)
{
    const Error error = buildFromHints(watcher, task, hints);
    if (error.isError())
        return error;

    // The task's own words come before those from the hint. Repeated words are not merged, so each
    // adds a condition.
    const QStringList conditions = task.conditions + hints.value(QStringLiteral("Conditions")).toStringList();
    for (const QString &entry : conditions) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        const QString &word = parts.first();
        // value(1) yields an empty string when the entry has no colon. "internet:wifi" gives the
        // argument "wifi" and thereby mask 2. An empty entry still splits into one empty part, so
        // first() holds and the entry ends in the warning below.
        const QString argument = parts.value(1);
        if (word == QLatin1String("battery-not-low"))
            watcher->addCondition(new ConditionBattery(ConditionBattery::NotLowMask, watcher));
        else if (word == QLatin1String("charging"))
            watcher->addCondition(new ConditionBattery(ConditionBattery::ChargingBit, watcher));
        else if (word == QLatin1String("idle"))
            watcher->addCondition(new ConditionIdle(watcher));
        else if (word == QLatin1String("internet"))
            watcher->addCondition(new ConditionInternet(internetMask(argument, user), watcher));
        else
            Caller::logAboutCaller(*QLoggingCategory::defaultCategory(), QtWarningMsg, user,
                                   "Unsupported condition \"%1\"", {word});
    }
    // This condition follows from the task's type alone, with no hint or word asking for it.
    if (task.type == QLatin1String("session-start"))
        watcher->addCondition(new ConditionOnce(task, watcher));
    return Error();
}

} // namespace Core
