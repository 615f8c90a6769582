#pragma once

#include <sdbus-c++/IConnection.h>
#include <systemd/sd-event.h>

namespace Setguard::Core {

/// Serves an sdbus-c++ connection from an sd-event loop. sdbus-c++ 1.2 cannot attach to a loop
/// itself, so the connection's poll data drive an io source (its descriptor and events) and a
/// monotonic time source (its absolute time-out), both refreshed before every poll; whenever either
/// fires, pending requests are processed until none is left.
class BusEventSource {
public:
    /// Adds both sources to the loop at the priority; throws std::runtime_error when refused.
    BusEventSource(sdbus::IConnection &connection, sd_event *loop, int64_t priority);
    BusEventSource(const BusEventSource &) = delete;
    BusEventSource &operator=(const BusEventSource &) = delete;
    /// Takes both sources off the loop.
    ~BusEventSource();

private:
    static int onIo(sd_event_source *source, int fd, uint32_t revents, void *userdata);
    static int onTime(sd_event_source *source, uint64_t usec, void *userdata);
    static int onPrepare(sd_event_source *source, void *userdata);
    int process();
    int refresh();

    sdbus::IConnection &m_connection;
    sd_event_source *m_io = nullptr;
    sd_event_source *m_time = nullptr;
};

} // namespace Setguard::Core
