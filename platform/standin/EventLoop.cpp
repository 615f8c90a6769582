/*
 * Multiplexes bus traffic, delayed actions and stop descriptors on one thread. run() drains the
 * connection, then runs what is due, and sleeps in poll() only when neither is left to do. The
 * sleep ends with bus activity, a stop descriptor or the earliest time in m_actions.
 */
#include "standin/EventLoop.h"

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <poll.h>
#include <system_error>

namespace Platform::StandIn {

EventLoop::EventLoop(sdbus::IConnection &connection)
    : m_connection(connection)
{
}

void EventLoop::answer(std::chrono::milliseconds delay, std::function<void()> action)
{
    // Without a delay the action runs before answer() returns, and its exceptions reach the
    // caller; those of scheduled actions are logged in runDueActions().
    if (delay.count() > 0)
        schedule(delay, std::move(action));
    else
        action();
}

void EventLoop::schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    m_actions.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
}

void EventLoop::stopWhenReadable(int fd)
{
    m_stopFds.push_back(fd);
}

void EventLoop::run()
{
    for (;;) {
        // Messages may already be queued inside the library, where poll() on the descriptor would
        // not notice them.
        while (m_connection.processPendingRequest()) {
        }
        // Actions may produce bus work or schedule more actions, so both are checked again before
        // sleeping.
        if (runDueActions())
            continue;

        const auto busPoll = m_connection.getEventLoopPollData();
        std::vector<pollfd> fds{{busPoll.fd, busPoll.events, 0}};
        for (const int fd : m_stopFds)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), pollTimeout(busPoll.getPollTimeout())) < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        // Slot 0 is the bus; the stop descriptors start at 1.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                return;
        }
    }
}

bool EventLoop::runDueActions()
{
    bool ran = false;
    while (!m_actions.empty() && m_actions.begin()->first <= std::chrono::steady_clock::now()) {
        // Taken out of the map before it runs, because the action may itself schedule another.
        auto action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        ran = true;
        // A delayed reply whose caller has gone must not end the service for everybody else.
        try {
            action();
        } catch (const std::exception &e) {
            std::cerr << "[E] delayed action failed: " << e.what() << std::endl;
        }
    }
    return ran;
}

int EventLoop::pollTimeout(int busTimeout) const
{
    if (m_actions.empty())
        return busTimeout;
    // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the action is
    // due.
    const auto untilNext =
        std::chrono::ceil<std::chrono::milliseconds>(m_actions.begin()->first - std::chrono::steady_clock::now());
    const int actionTimeout = static_cast<int>(std::max<std::int64_t>(untilNext.count(), 0));
    // A negative bus timeout means no limit. With an action due in 20 ms, both -1 and 500 from the
    // bus give 20.
    return busTimeout < 0 ? actionTimeout : std::min(busTimeout, actionTimeout);
}

} // namespace Platform::StandIn
