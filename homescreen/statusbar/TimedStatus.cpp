/*
 * Keeps one flag in step with the time daemon over the system bus. The constructor subscribes to
 * the daemon's change signal and then asks for the present value without blocking. The reply and
 * later signals both end in setAlarmPresent(), which notifies when the value differs. The
 * destructor ends the subscription.
 */
#include "TimedStatus.h"

#include <timed-qt5/Interface.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace {

bool toBool(const QVariant &value)
{
    // A value still in marshalled form has to be streamed out of its QDBusArgument; anything else
    // that cannot become a bool counts as false.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        bool present = false;
        value.value<QDBusArgument>() >> present;
        return present;
    }
    return value.canConvert<bool>() && value.toBool();
}

} // namespace

TimedStatus::TimedStatus(QObject *parent)
    : QObject(parent)
{
    Belvo::Timed::Interface timed;
    // Subscribed before the question goes out, so that a change made in between is not lost.
    timed.alarm_present_changed_connect(this, SLOT(timedAlarmPresentChanged(bool)));
    const auto ask = QDBusMessage::createMethodCall(timed.service(), timed.path(), timed.interface(),
                                                    QStringLiteral("get_alarm_present"));
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &TimedStatus::alarmPresentReplied);
}

TimedStatus::~TimedStatus()
{
    Belvo::Timed::Interface timed;
    timed.alarm_present_changed_disconnect(this, SLOT(timedAlarmPresentChanged(bool)));
}

// An error keeps the last known value; an answer without arguments counts as no alarm.
void TimedStatus::alarmPresentReplied(QDBusPendingCallWatcher *call)
{
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning() << "get_alarm_present() failed:" << reply.errorMessage();
    else
        setAlarmPresent(!reply.arguments().isEmpty() && toBool(reply.arguments().constFirst()));
    call->deleteLater();
}

void TimedStatus::timedAlarmPresentChanged(bool present)
{
    setAlarmPresent(present);
}

void TimedStatus::setAlarmPresent(bool present)
{
    if (present == m_alarmPresent)
        return;
    m_alarmPresent = present;
    emit alarmPresentChanged();
}
