/*
 * Ties an sdbus-c++ connection to an sd-event loop through an io source and a time source. Before
 * the loop waits, the prepare callback copies the connection's current events and deadline into
 * both; when either fires, the pending requests are processed. The callbacks get the object as a
 * raw pointer, and it holds the connection by reference, so the connection must stay alive as long
 * as the object is in use.
 */
#include "core/BusEventSource.h"

#include <cerrno>
#include <common/Log.h>
#include <stdexcept>
#include <time.h>

namespace Setguard::Core {

BusEventSource::BusEventSource(sdbus::IConnection &connection, sd_event *loop, int64_t priority)
    : m_connection(connection)
{
    const auto poll = m_connection.getEventLoopPollData();
    // The timer starts at UINT64_MAX, so it stays quiet until refresh() gives it a deadline. One
    // prepare callback, on the io source, serves both sources.
    const bool added =
        sd_event_add_io(loop, &m_io, poll.fd, static_cast<uint16_t>(poll.events), &BusEventSource::onIo, this) >= 0 &&
        sd_event_add_time(loop, &m_time, CLOCK_MONOTONIC, UINT64_MAX, 0, &BusEventSource::onTime, this) >= 0 &&
        sd_event_source_set_prepare(m_io, &BusEventSource::onPrepare) >= 0 &&
        sd_event_source_set_priority(m_io, priority) >= 0 && sd_event_source_set_priority(m_time, priority) >= 0;
    if (!added) {
        // The destructor does not run when a constructor throws, so the sources are released here.
        // The chain stops at the first failure, so a pointer may still be null, which this call
        // accepts.
        sd_event_source_disable_unref(m_io);
        sd_event_source_disable_unref(m_time);
        throw std::runtime_error("Failed to attach the bus connection to the event loop");
    }
}

BusEventSource::~BusEventSource()
{
    sd_event_source_disable_unref(m_io);
    sd_event_source_disable_unref(m_time);
}

int BusEventSource::onIo(sd_event_source *, int, uint32_t, void *userdata)
{
    return static_cast<BusEventSource *>(userdata)->process();
}

int BusEventSource::onTime(sd_event_source *, uint64_t, void *userdata)
{
    return static_cast<BusEventSource *>(userdata)->process();
}

int BusEventSource::onPrepare(sd_event_source *, void *userdata)
{
    return static_cast<BusEventSource *>(userdata)->refresh();
}

// A connection that fails to process is broken for good (the bus went away): the negative result
// makes the loop disable the source instead of waking up for it again and again, and the idle
// timer then ends the loop.
int BusEventSource::process()
{
    try {
        // One wake-up can stand for several messages, and those already read into the connection's
        // queue would not make the descriptor readable again.
        while (m_connection.processPendingRequest()) {
        }
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << "Failed to process bus requests: " << e.what();
        return -EIO;
    }
    return 0;
}

int BusEventSource::refresh()
{
    try {
        const auto poll = m_connection.getEventLoopPollData();
        sd_event_source_set_io_events(m_io, static_cast<uint32_t>(poll.events));
        // UINT64_MAX means no deadline. Any other value is an absolute monotonic time, matching
        // the source's clock, and arms a single firing; the next prepare sets it anew.
        if (poll.timeout_usec == UINT64_MAX) {
            sd_event_source_set_enabled(m_time, SD_EVENT_OFF);
        } else {
            sd_event_source_set_time(m_time, poll.timeout_usec);
            sd_event_source_set_enabled(m_time, SD_EVENT_ONESHOT);
        }
    } catch (const std::exception &e) {
        Common::Log(Common::LogLevel::Error) << "Failed to poll the bus connection: " << e.what();
    }
    // A negative result would make the loop disable the io source, so a failed poll is only
    // logged.
    return 0;
}

} // namespace Setguard::Core
