#pragma once

#include "core/BusEventSource.h"
#include "core/IObservable.h"
#include "core/IdleTimer.h"

#include <caller/SdbusCallers.h>
#include <chrono>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <systemd/sd-event.h>

namespace Setguard::Core {

/// The daemon's bus connection on the thread's sd-event loop, with the idle timer that ends the
/// loop once none of the watched objects has been called for a whole interval, and the callers
/// seen on it.
class TimedConnection {
public:
    /// Takes the connection and attaches it to the thread's default loop; throws
    /// std::runtime_error when the loop, the timer or the attachment cannot be made.
    TimedConnection(std::unique_ptr<sdbus::IConnection> connection, std::chrono::milliseconds idleTimeout);
    TimedConnection(const TimedConnection &) = delete;
    TimedConnection &operator=(const TimedConnection &) = delete;
    ~TimedConnection();

    sdbus::IConnection &connection() { return *m_connection; }
    /// Who calls over the connection, as the caller seam tells.
    Caller::SdbusCallers &callers() { return *m_callers; }
    sd_event *loop() { return m_loop; }

    void watch(IObservable &object) { m_timer->watch(object); }
    /// Must come before a watched object is destroyed while the loop runs.
    void unwatch(IObservable &object) { m_timer->unwatch(object); }

    /// Starts the idle timer and runs the loop until the timer ends it; always returns.
    void run();

private:
    void exitLoop();

    std::unique_ptr<sdbus::IConnection> m_connection;
    sd_event *m_loop = nullptr;
    std::unique_ptr<IdleTimer> m_timer;
    std::unique_ptr<BusEventSource> m_attachment;
    std::unique_ptr<Caller::SdbusCallers> m_callers;
};

} // namespace Setguard::Core
