/*
 * Ties a task's schedule or start time to one event in the time daemon. The constructors only
 * convert their input to ScheduleData; configRestored() then subscribes to the proxy and creates
 * an event if the saved config has no cookie. A matching event satisfies the condition, a trigger
 * clears it, and removing the task uses the saved cookie to delete the event.
 */
#include "ConditionSchedule.h"

#include "ScheduleData.h"
#include "TimedProxy.h"

#include <QDebug>
#include <QPointer>
#include <limits>

namespace Core {
namespace {

const QString cookieKey = QStringLiteral("cookieId");
constexpr uint noCookie = std::numeric_limits<quint32>::max();

} // namespace

class ConditionSchedulePrivate {
public:
    ConditionSchedulePrivate(ConditionSchedule *condition, ScheduleData data)
        : q(condition)
        , schedule(std::move(data))
    {
    }

    void setupTimed()
    {
        TimedProxy *proxy = TimedProxy::instance();
        QObject::connect(proxy, &TimedProxy::eventTriggered, q, [this](const QString &eventId) {
            if (eventId == schedule.taskId)
                q->setSatisfied(true);
        });
        // A saved cookie means the event was created earlier; adding it again would leave two
        // events for one task.
        if (!q->config().contains(cookieKey)) {
            qDebug() << "No timed cookie saved, creating new event" << q->config();
            const QString taskId = schedule.taskId;
            // The reply may arrive after the condition is gone: the QPointer then reads null, and
            // the copied task id still serves the warning.
            QPointer<ConditionSchedule> condition(q);
            proxy->addEvent(schedule, [condition, taskId](TimedProxy::CookieId cookie, const Error &error) {
                if (error.isError()) {
                    qWarning() << "Could not create timed event for" << taskId;
                    return;
                }
                if (condition)
                    condition->setConfig({{cookieKey, uint(cookie)}});
            });
        }
        // Stays after the connect above, so that an event emitted from within this call reaches
        // the condition.
        proxy->deliverPendingEvents();
    }

    ConditionSchedule *q;
    ScheduleData schedule;
};

ConditionSchedule::ConditionSchedule(const QString &taskId, const QVariantMap &schedule, ConditionWatcher *watcher)
    : Condition(QStringLiteral("Schedule"), watcher)
    , d(std::make_unique<ConditionSchedulePrivate>(this, ScheduleData::fromSchedule(taskId, schedule)))
{
}

ConditionSchedule::ConditionSchedule(const QString &taskId, const QDateTime &startTime, ConditionWatcher *watcher)
    : Condition(QStringLiteral("Schedule"), watcher)
    , d(std::make_unique<ConditionSchedulePrivate>(this, ScheduleData::fromStartTime(taskId, startTime)))
{
}

ConditionSchedule::~ConditionSchedule() = default;

void ConditionSchedule::configRestored()
{
    d->setupTimed();
}

void ConditionSchedule::taskWasTriggered()
{
    setSatisfied(false);
}

void ConditionSchedule::taskWasRemoved()
{
    bool ok = false;
    // A missing or non-numeric cookie leaves ok false and becomes noCookie, so no removal is
    // requested.
    uint cookie = config().value(cookieKey).toUInt(&ok);
    if (!ok)
        cookie = noCookie;
    if (cookie != noCookie)
        TimedProxy::instance()->removeEvent(cookie);
}

} // namespace Core
