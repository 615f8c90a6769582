/*
 * Joins a bus connection, an idle timer and the caller lookup on the thread's default sd-event
 * loop. run() starts the timer and then blocks in the loop until the timer's callback asks it to
 * exit. The helpers hold on to the loop and the connection, so they are destroyed before the loop
 * is released.
 */
#include "core/TimedConnection.h"

#include <common/Log.h>
#include <stdexcept>

namespace Setguard::Core {

TimedConnection::TimedConnection(std::unique_ptr<sdbus::IConnection> connection, std::chrono::milliseconds idleTimeout)
    : m_connection(std::move(connection))
{
    if (sd_event_default(&m_loop) < 0)
        throw std::runtime_error("Failed to create event loop");
    try {
        m_timer = std::make_unique<IdleTimer>(idleTimeout, m_loop, [this] { exitLoop(); });
        m_attachment = std::make_unique<BusEventSource>(*m_connection, m_loop, 0);
        // The sandbox names a sandboxed caller's application, a booster's application is in its
        // cgroup line.
        Caller::SdbusCallers::Options callers;
        callers.askSandbox = true;
        callers.read.cgroups = true;
        m_callers = std::make_unique<Caller::SdbusCallers>(*m_connection, callers);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the loop's reference is
        // dropped here, after its users. m_callers is made last and is still empty.
        m_attachment.reset();
        m_timer.reset();
        sd_event_unref(m_loop);
        throw;
    }
}

TimedConnection::~TimedConnection()
{
    // The reverse of the order of construction; the connection, a member, goes last.
    m_callers.reset();
    m_attachment.reset();
    m_timer.reset();
    sd_event_unref(m_loop);
}

void TimedConnection::run()
{
    m_timer->start();
    if (sd_event_loop(m_loop) < 0)
        Common::Log(Common::LogLevel::Error) << "Failed to start event loop";
}

void TimedConnection::exitLoop()
{
    if (sd_event_exit(m_loop, 0) < 0)
        Common::Log(Common::LogLevel::Error) << "Failed to end event loop";
}

} // namespace Setguard::Core
