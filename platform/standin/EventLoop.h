#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <sdbus-c++/IConnection.h>
#include <vector>

namespace Platform::StandIn {

/// Serves one bus connection on the calling thread and runs delayed actions on that same thread, so
/// that a delayed reply never blocks other calls and nothing of the connection is shared between
/// threads (sdbus-c++ 1.2 has no timers of its own).
class EventLoop {
public:
    explicit EventLoop(sdbus::IConnection &connection);
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    /// Runs `action` on the loop's thread once `delay` has passed; call it from that thread.
    void schedule(std::chrono::milliseconds delay, std::function<void()> action);
    /// Runs `action` at once without a delay, else schedules it: how a scripted answer goes out.
    void answer(std::chrono::milliseconds delay, std::function<void()> action);
    /// Ends run() when `fd` becomes readable (for example a signalfd); the loop does not own it.
    void stopWhenReadable(int fd);
    /// Serves the connection until a stop descriptor becomes readable.
    void run();

private:
    bool runDueActions();
    int pollTimeout(int busTimeout) const;

    sdbus::IConnection &m_connection;
    std::vector<int> m_stopFds;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_actions;
};

} // namespace Platform::StandIn
