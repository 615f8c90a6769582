/*
 * Runs one single-shot countdown for a set of watched objects. Each isIdleChanged() leads to a
 * fresh look at all of them: the countdown starts over if all are idle and stops otherwise.
 */
#include "InactivityTimer.h"
#include "InactivityTimerPrivate.h"

#include <QVariant>

namespace Launchwright {

InactivityTimerPrivate::InactivityTimerPrivate(int intervalMs, InactivityTimer *q)
    : q(q)
{
    countdown.setInterval(intervalMs);
    countdown.setSingleShot(true);
    connect(&countdown, &QTimer::timeout, this, &InactivityTimerPrivate::onCountdownExpired);
}

// Destroyed objects read as null and count as idle, so they cannot hold the timer back.
bool InactivityTimerPrivate::allIdle() const
{
    for (const QPointer<QObject> &object : watched) {
        if (object && !object->property("isIdle").toBool())
            return false;
    }
    return true;
}

void InactivityTimerPrivate::onIdleChanged()
{
    if (allIdle())
        countdown.start();
    else
        countdown.stop();
}

void InactivityTimerPrivate::onCountdownExpired()
{
    // An object may have gone busy without a change signal reaching us yet.
    if (allIdle())
        emit q->timeout();
}

InactivityTimer::InactivityTimer(int intervalMs, QObject *parent)
    : QObject(parent)
    , d(new InactivityTimerPrivate(intervalMs, this))
{
}

InactivityTimer::~InactivityTimer()
{
    delete d;
}

void InactivityTimer::watch(QObject *object)
{
    // Drops the entries of objects destroyed since the last call.
    d->watched.removeAll(QPointer<QObject>());
    connect(object, SIGNAL(isIdleChanged()), d, SLOT(onIdleChanged()));
    d->watched.append(object);
    // Starts the countdown even if the object is idle already and never signals.
    d->onIdleChanged();
}

} // namespace Launchwright
