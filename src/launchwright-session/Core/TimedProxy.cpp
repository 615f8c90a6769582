/*
 * Turns task schedules into events of the platform's time daemon and turns the daemon's later
 * calls back into a Qt signal. addEvent sends an event that carries the task id as its "eventId"
 * attribute, and the daemon's asynchronous answer reaches the callback as a cookie, which
 * removeEvent takes to cancel. When the event fires, the daemon calls EventTriggered on the
 * private object, which checks the caller and reads the id back out of the attributes. Ids are
 * queued there until deliverPendingEvents has run. The bus object exists only once instance() has
 * been called.
 */
#include "TimedProxy.h"

#include "Core/DBusCallError.h"
#include "TimedProxyPrivate.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QLoggingCategory>
#include <caller/QtCallerLog.h>
#include <timed-qt5/Event.h>

namespace Core {
namespace {

// Used both to register the receiving object and as the target of each event's action, so the two
// cannot drift apart.
const QString objectPath = QStringLiteral("/ru/zyl/Launchwright/Timed");

// Builds a one-time event when start and end are the same valid moment, otherwise a recurring one.
// An empty list in the schedule means no restriction, except for minutes, where it means minute 0.
// With hours {8} and no minutes the event fires at 8:00; with hours {} and minutes {15, 45} it
// fires 48 times a day.
Belvo::Timed::Event eventFor(const ScheduleData &schedule)
{
    Belvo::Timed::Event event;
    // The only link from a fired event back to its task: EventTriggered reads this same attribute
    // name.
    event.setAttribute(QStringLiteral("eventId"), schedule.taskId);
    event.setAttribute(QStringLiteral("APPLICATION"), QStringLiteral("Launchwright"));
    event.setUserModeFlag();
    // Two unset times also compare equal, so the validity check is what sends a schedule without
    // bounds to the recurring branch.
    if (schedule.start == schedule.end && schedule.start.isValid()) {
        const QDate date = schedule.start.date();
        const QTime time = schedule.start.time();
        // Only hour and minute are passed on, so a start at 07:30:45 becomes 07:30.
        event.setTime(date.year(), date.month(), date.day(), time.hour(), time.minute());
    } else {
        Belvo::Timed::Event::Recurrence &recurrence = event.addRecurrence();
        recurrence.everyDayOfMonth();
        if (schedule.start.isValid())
            recurrence.setStartTime(schedule.start);
        if (schedule.end.isValid())
            recurrence.setEndTime(schedule.end);
        if (schedule.months.isEmpty())
            recurrence.everyMonth();
        for (int month : schedule.months)
            recurrence.addMonth(month);
        if (schedule.weekdays.isEmpty())
            recurrence.everyDayOfWeek();
        for (int day : schedule.weekdays)
            recurrence.addDayOfWeek(day);
        // The emptiness test sits in the loop condition: a non-empty list skips this loop and the
        // next one adds just its own hours.
        for (int hour = 0; schedule.hours.isEmpty() && hour < 24; ++hour)
            recurrence.addHour(hour);
        for (int hour : schedule.hours)
            recurrence.addHour(hour);
        if (schedule.minutes.isEmpty())
            recurrence.addMinute(0);
        for (int minute : schedule.minutes)
            recurrence.addMinute(minute);
    }
    Belvo::Timed::Event::Action &action = event.addAction();
    // Service, method, path and interface must match what the process exports: the slot name
    // EventTriggered and the interface named in TimedProxyPrivate's Q_CLASSINFO.
    action.dbusMethodCall(QStringLiteral("ru.zyl.Launchwright"), QStringLiteral("EventTriggered"), objectPath,
                          QStringLiteral("ru.zyl.Launchwright.Timed"));
    // Makes the event's attributes travel with the call; without them EventTriggered would find no
    // eventId and drop the event.
    action.setSendEventAttributesFlag();
    action.whenTriggered();
    return event;
}

} // namespace

TimedProxyPrivate::TimedProxyPrivate(TimedProxy *proxy)
    : q(proxy)
{
}

TimedProxyPrivate::~TimedProxyPrivate() = default;

void TimedProxyPrivate::EventTriggered(const QVariantMap &attributes)
{
    // Anyone on the session bus can call this object; only the time daemon may start tasks through it.
    if (!callerIsTimeDaemon()) {
        Caller::warnAboutCaller(*QLoggingCategory::defaultCategory(), std::nullopt,
                                QStringLiteral("Refusing EventTriggered from %1").arg(message().service()));
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the time daemon may trigger events"));
        return;
    }
    // A missing attribute gives an invalid variant and so an empty string, which the next check
    // catches.
    const QString eventId = attributes.value(QStringLiteral("eventId")).toString();
    if (eventId.isEmpty()) {
        qWarning() << "Received empty eventId from timed";
        return;
    }
    if (ready)
        emit q->eventTriggered(eventId);
    else
        pendingEventIds.append(eventId);
}

// Compares the sender's unique bus name with the current owner of the daemon's well-known name.
// The owner is looked up for each call, so a restarted daemon with a new unique name is still
// recognized. A failed lookup or an unowned name counts as a refusal. It relies on message(), so
// it is meaningful only while a D-Bus call is being handled.
bool TimedProxyPrivate::callerIsTimeDaemon()
{
    const QDBusReply<QString> owner =
        connection().interface()->serviceOwner(QString::fromLatin1(Belvo::Timed::Interface::ServiceName));
    return owner.isValid() && !owner.value().isEmpty() && owner.value() == message().service();
}

TimedProxy *TimedProxy::instance()
{
    // Created on first use and not deleted, so static destruction at exit does not run its
    // destructor.
    static auto *proxy = new TimedProxy;
    return proxy;
}

TimedProxy::TimedProxy()
    : d(std::make_unique<TimedProxyPrivate>(this))
{
    qRegisterMetaType<CookieId>("CookieId");
    // The private object is registered, not the proxy, because QDBusContext supplies the caller's
    // details only to the object that receives the call.
    QDBusConnection::sessionBus().registerObject(objectPath, d.get(), QDBusConnection::ExportAllSlots);
}

TimedProxy::~TimedProxy() = default;

void TimedProxy::addEvent(const ScheduleData &schedule, const AddEventCallback &callback)
{
    auto *watcher = new QDBusPendingCallWatcher(d->timed.add_event_async(eventFor(schedule)), this);
    // The callback is captured by value, so it outlives addEvent's arguments. It runs from the
    // event loop, never before addEvent returns.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [callback](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) {
            // Cookie 0 accompanies a failure, so callers should look at the error before they keep
            // the cookie.
            callback(0, errorFromDBus(reply.error()));
            return;
        }
        callback(reply.argumentAt(0).toUInt(), Error());
    });
}

// Returns before the daemon has answered; a failed cancellation is only logged and the caller is
// not told.
void TimedProxy::removeEvent(CookieId cookie)
{
    auto *watcher = new QDBusPendingCallWatcher(d->timed.cancel_async(cookie), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (finished->isError())
            qWarning() << "Error cancelling timed event:" << finished->error();
    });
}

void TimedProxy::deliverPendingEvents()
{
    const QStringList pending = std::exchange(d->pendingEventIds, {});
    for (const QString &eventId : pending)
        emit eventTriggered(eventId);
    d->ready = true;
}

} // namespace Core
