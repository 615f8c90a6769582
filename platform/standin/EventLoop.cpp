#include "standin/EventLoop.h"

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace Platform::StandIn {

EventLoop::EventLoop(sdbus::IConnection &connection)
    : m_connection(connection)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventLoop::~EventLoop()
{
    ::close(m_wakeFd);
}

void EventLoop::schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    m_actions.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
}

void EventLoop::stopWhenReadable(int fd)
{
    m_stopFds.push_back(fd);
}

void EventLoop::stop()
{
    m_stopped = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_wakeFd, &one, sizeof one);
}

void EventLoop::run()
{
    while (!m_stopped) {
        while (m_connection.processPendingRequest()) {
        }
        if (runDueActions())
            continue;

        const auto busPoll = m_connection.getEventLoopPollData();
        std::vector<pollfd> fds{{busPoll.fd, busPoll.events, 0}, {m_wakeFd, POLLIN, 0}};
        for (const int fd : m_stopFds)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), pollTimeout(busPoll.getPollTimeout())) < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto ignored = ::read(m_wakeFd, &count, sizeof count);
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                m_stopped = true;
        }
    }
}

bool EventLoop::runDueActions()
{
    bool ran = false;
    while (!m_actions.empty() && m_actions.begin()->first <= std::chrono::steady_clock::now()) {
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
    const auto untilNext =
        std::chrono::ceil<std::chrono::milliseconds>(m_actions.begin()->first - std::chrono::steady_clock::now());
    const int actionTimeout = static_cast<int>(std::max<std::int64_t>(untilNext.count(), 0));
    return busTimeout < 0 ? actionTimeout : std::min(busTimeout, actionTimeout);
}

} // namespace Platform::StandIn
