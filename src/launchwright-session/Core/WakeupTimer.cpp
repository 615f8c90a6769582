/*
 * Runs two clocks for one delay: a QTimer for while the device is awake and a BackgroundActivity
 * that can wake it from sleep. start arms both, and either one can emit timeout.
 */
#include "WakeupTimer.h"

#include "TimerInterval.h"

#include <QTimer>
#include <keepalive/BackgroundActivity.h>

namespace Core {

class WakeupTimerPrivate {
public:
    QTimer timer;
    bool fired = false;
    BackgroundActivity activity;
};

WakeupTimer::WakeupTimer(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<WakeupTimerPrivate>())
{
    d->timer.setSingleShot(true);
    // Accuracy of a full second is enough here, since the delay is given in seconds.
    d->timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&d->timer, &QTimer::timeout, this, [this] {
        emit timeout();
        d->fired = true;
        d->activity.stop();
    });
    connect(&d->activity, &BackgroundActivity::running, this, [this] {
        // The QTimer has already reported this delay, so a late wakeup only has to be ended, not
        // reported again.
        if (d->fired) {
            d->activity.stop();
            return;
        }
        // The device stays awake (the activity runs) until the next start, so the task can start.
        emit timeout();
        d->timer.stop();
    });
}

WakeupTimer::~WakeupTimer() = default;

void WakeupTimer::start(int seconds)
{
    d->fired = false;
    d->timer.start(timerIntervalMs(seconds));
    // Ends the wakeful period left over from an earlier wakeup before waiting again.
    if (d->activity.isRunning())
        d->activity.stop();
    // Gives the platform a one-second window, so 60 waits between 60 and 61 seconds. At the
    // largest int the upper bound stays equal to the lower, because adding one would overflow.
    d->activity.wait(seconds, seconds < std::numeric_limits<int>::max() ? seconds + 1 : seconds);
}

} // namespace Core
