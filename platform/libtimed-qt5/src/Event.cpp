#include "timed-qt5/Event.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace Belvo::Timed {
namespace {

qint64 toEpoch(const QDateTime &time)
{
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

} // namespace

void Event::Recurrence::everyMonth()
{
    months = (1u << 12) - 1;
}

void Event::Recurrence::addMonth(int month)
{
    if (month >= 0 && month < 12)
        months |= 1u << month;
}

void Event::Recurrence::everyDayOfWeek()
{
    daysOfWeek = (1u << 7) - 1;
}

void Event::Recurrence::addDayOfWeek(int day)
{
    if (day >= 0 && day < 7)
        daysOfWeek |= 1u << day;
}

void Event::Recurrence::everyDayOfMonth()
{
    daysOfMonth = 0x7FFFFFFFu;
}

void Event::Recurrence::addHour(int hour)
{
    if (hour >= 0 && hour < 24)
        hours |= 1u << hour;
}

void Event::Recurrence::addMinute(int minute)
{
    if (minute >= 0 && minute < 60)
        minutes |= quint64(1) << minute;
}

void Event::Recurrence::setStartTime(const QDateTime &time)
{
    start = toEpoch(time);
}

void Event::Recurrence::setEndTime(const QDateTime &time)
{
    end = toEpoch(time);
}

void Event::Action::dbusMethodCall(const QString &serviceName, const QString &methodName, const QString &objectPath,
                                   const QString &interfaceName)
{
    service = serviceName;
    method = methodName;
    path = objectPath;
    interface = interfaceName;
}

void Event::Action::setSendEventAttributesFlag()
{
    flags |= SendEventAttributesFlag;
}

void Event::Action::whenTriggered()
{
    flags |= WhenTriggeredFlag;
}

void Event::setAttribute(const QString &key, const QString &value)
{
    attributes.insert(key, value);
}

void Event::setUserModeFlag()
{
    flags |= UserModeFlag;
}

void Event::setTime(int y, int mo, int d, int h, int mi)
{
    year = y;
    month = mo;
    day = d;
    hour = h;
    minute = mi;
}

Event::Recurrence &Event::addRecurrence()
{
    recurrences.append(Recurrence());
    return recurrences.last();
}

Event::Action &Event::addAction()
{
    actions.append(Action());
    return actions.last();
}

void Event::registerMetaTypes()
{
    qDBusRegisterMetaType<Event::Recurrence>();
    qDBusRegisterMetaType<QList<Event::Recurrence>>();
    qDBusRegisterMetaType<Event::Action>();
    qDBusRegisterMetaType<QList<Event::Action>>();
    qDBusRegisterMetaType<Event>();
    qDBusRegisterMetaType<Event::Triggers>();
}

QDBusArgument &operator<<(QDBusArgument &argument, const Event &event)
{
    argument.beginStructure();
    argument << event.attributes << event.flags;
    argument.beginStructure();
    argument << event.year << event.month << event.day << event.hour << event.minute;
    argument.endStructure();
    argument << event.recurrences << event.actions;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Event &event)
{
    argument.beginStructure();
    argument >> event.attributes >> event.flags;
    argument.beginStructure();
    argument >> event.year >> event.month >> event.day >> event.hour >> event.minute;
    argument.endStructure();
    argument >> event.recurrences >> event.actions;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Event::Recurrence &r)
{
    argument.beginStructure();
    argument << r.months << r.daysOfWeek << r.daysOfMonth << r.hours << r.minutes << r.start << r.end;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Event::Recurrence &r)
{
    argument.beginStructure();
    argument >> r.months >> r.daysOfWeek >> r.daysOfMonth >> r.hours >> r.minutes >> r.start >> r.end;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Event::Action &a)
{
    argument.beginStructure();
    argument << a.service << a.path << a.interface << a.method << a.flags;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Event::Action &a)
{
    argument.beginStructure();
    argument >> a.service >> a.path >> a.interface >> a.method >> a.flags;
    argument.endStructure();
    return argument;
}

} // namespace Belvo::Timed
