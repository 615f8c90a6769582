#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

class QDBusArgument;

namespace Belvo::Timed {

/// One event for the time daemon: attributes, a single time or recurrences, and the actions that run
/// when it is due. What goes over the bus is described in the daemon's interface XML.
class Event {
public:
    /// The daemon's alarm triggers: cookie to trigger time in seconds since the epoch.
    using Triggers = QMap<quint32, quint32>;

    /// When a recurring event is due: every combination of the chosen months, days, hours and minutes.
    class Recurrence {
    public:
        void everyMonth();
        /// 0 = January.
        void addMonth(int month);
        void everyDayOfWeek();
        /// 0 = Sunday.
        void addDayOfWeek(int day);
        void everyDayOfMonth();
        void addHour(int hour);
        void addMinute(int minute);
        void setStartTime(const QDateTime &start);
        void setEndTime(const QDateTime &end);

        quint32 months = 0;
        quint32 daysOfWeek = 0;
        quint32 daysOfMonth = 0;
        quint32 hours = 0;
        quint64 minutes = 0;
        qint64 start = 0; ///< seconds since the epoch, 0 = unset
        qint64 end = 0;
    };

    /// What the daemon does when the event is due.
    class Action {
    public:
        void dbusMethodCall(const QString &service, const QString &method, const QString &path,
                            const QString &interface);
        /// The call's one argument is the event's attributes as a{sv}.
        void setSendEventAttributesFlag();
        void whenTriggered();

        QString service;
        QString path;
        QString interface;
        QString method;
        quint32 flags = 0;
    };

    static constexpr quint32 UserModeFlag = 1;
    static constexpr quint32 SendEventAttributesFlag = 1;
    static constexpr quint32 WhenTriggeredFlag = 2;

    void setAttribute(const QString &key, const QString &value);
    void setUserModeFlag();
    /// A single moment in local time; month 1 = January.
    void setTime(int year, int month, int day, int hour, int minute);
    Recurrence &addRecurrence();
    Action &addAction();

    /// Makes the event and trigger types known to Qt's D-Bus marshalling; safe to call repeatedly.
    static void registerMetaTypes();

    QMap<QString, QString> attributes;
    quint32 flags = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    QList<Recurrence> recurrences;
    QList<Action> actions;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Event &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, Event &event);
QDBusArgument &operator<<(QDBusArgument &argument, const Event::Recurrence &recurrence);
const QDBusArgument &operator>>(const QDBusArgument &argument, Event::Recurrence &recurrence);
QDBusArgument &operator<<(QDBusArgument &argument, const Event::Action &action);
const QDBusArgument &operator>>(const QDBusArgument &argument, Event::Action &action);

} // namespace Belvo::Timed

Q_DECLARE_METATYPE(Belvo::Timed::Event)
Q_DECLARE_METATYPE(Belvo::Timed::Event::Recurrence)
Q_DECLARE_METATYPE(Belvo::Timed::Event::Action)
Q_DECLARE_METATYPE(Belvo::Timed::Event::Triggers)
