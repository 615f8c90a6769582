#pragma once

#include "core/IObservable.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <systemd/sd-event.h>
#include <vector>

namespace Setguard::Core {

/// Ends the daemon's work when idle: at each expiry it clears the activity flags of the objects it
/// watches, re-arms while any was set, and calls the idle callback (then stops) when none was.
class IdleTimer {
public:
    /// Adds a disarmed monotonic time source to the loop; throws std::runtime_error when refused.
    IdleTimer(std::chrono::milliseconds interval, sd_event *loop, std::function<void()> onIdle);
    IdleTimer(const IdleTimer &) = delete;
    IdleTimer &operator=(const IdleTimer &) = delete;
    ~IdleTimer();

    /// Arms the timer for one interval from now; throws std::logic_error when already running.
    void start();
    void stop();
    bool running() const { return m_running; }

    void watch(IObservable &object);
    /// Takes the object off the watched list; call it before the object is destroyed.
    void unwatch(IObservable &object);

private:
    static int onExpiry(sd_event_source *source, uint64_t usec, void *userdata);
    void expire();
    uint64_t now() const;

    bool m_running = false;
    uint64_t m_interval;
    sd_event *m_loop;
    sd_event_source *m_source = nullptr;
    std::vector<IObservable *> m_watched;
    std::function<void()> m_onIdle;
};

} // namespace Setguard::Core
