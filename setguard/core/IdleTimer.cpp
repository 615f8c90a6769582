/*
 * Calls a callback once a whole interval has passed without activity on the watched objects. The
 * timer does not react to single calls: it looks at the activity flags when it expires, so the
 * callback comes between one and two intervals after the last activity. With 10 seconds and a call
 * at second 1, the expiry at 10 re-arms and the one at 20 reports idle.
 */
#include "core/IdleTimer.h"

#include <algorithm>
#include <common/Log.h>
#include <stdexcept>
#include <time.h>

namespace Setguard::Core {

IdleTimer::IdleTimer(std::chrono::milliseconds interval, sd_event *loop, std::function<void()> onIdle)
    : m_interval(static_cast<uint64_t>(std::chrono::microseconds(interval).count()))
    , m_loop(loop)
    , m_onIdle(std::move(onIdle))
{
    // The largest time value means the source does not fire until start() gives it a real time.
    if (sd_event_add_time(m_loop, &m_source, CLOCK_MONOTONIC, UINT64_MAX, 0, &IdleTimer::onExpiry, this) < 0)
        throw std::runtime_error("Failed to add timer to event loop");
}

IdleTimer::~IdleTimer()
{
    stop();
    sd_event_source_unref(m_source);
}

void IdleTimer::start()
{
    if (m_running)
        throw std::logic_error("Timer is already running");
    // sd-event takes an absolute time in microseconds, hence the current time plus the interval.
    if (sd_event_source_set_time(m_source, now() + m_interval) < 0) {
        Common::Log(Common::LogLevel::Warning) << "Failed to set initial timer event";
        return;
    }
    m_running = true;
    // SD_EVENT_ON keeps the source enabled after it fires, so expire() re-arms it by setting a new
    // time alone.
    if (sd_event_source_set_enabled(m_source, SD_EVENT_ON) < 0)
        Common::Log(Common::LogLevel::Warning) << "Failed to start timer";
}

void IdleTimer::stop()
{
    if (!m_running)
        return;
    if (sd_event_source_set_enabled(m_source, SD_EVENT_OFF) < 0) {
        Common::Log(Common::LogLevel::Warning) << "Failed to stop timer";
        return;
    }
    m_running = false;
}

void IdleTimer::watch(IObservable &object)
{
    m_watched.push_back(&object);
}

void IdleTimer::unwatch(IObservable &object)
{
    std::erase(m_watched, &object);
}

int IdleTimer::onExpiry(sd_event_source *, uint64_t, void *userdata)
{
    static_cast<IdleTimer *>(userdata)->expire();
    return 0;
}

void IdleTimer::expire()
{
    if (!m_running)
        return;
    bool active = false;
    // The loop does not end at the first active object: a flag left set would count as activity in
    // the next interval too.
    for (IObservable *object : m_watched) {
        if (object->isActive()) {
            object->clearActive();
            active = true;
        }
    }
    if (active) {
        if (sd_event_source_set_time(m_source, now() + m_interval) < 0)
            Common::Log(Common::LogLevel::Warning) << "Failed to set timer event";
        return;
    }
    // The callback runs before stop(), so running() is still true inside it.
    m_onIdle();
    stop();
}

uint64_t IdleTimer::now() const
{
    uint64_t time = 0;
    sd_event_now(m_loop, CLOCK_MONOTONIC, &time);
    return time;
}

} // namespace Setguard::Core
