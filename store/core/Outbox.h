#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Daemon::Market {

/// Sends the store's signals from a thread of its own, in the order they were posted.
///
/// The bus library holds a connection's lock while it runs that connection's handlers, and the
/// handlers take the controller's locks; a thread that sent on the session connection while
/// holding a controller lock (the worker reporting a status, the package manager's thread
/// re-emitting a signal while a handler waits for that thread) could stall both for good. Posting
/// takes no bus lock, so those threads never wait on the session connection.
class SignalOutbox {
public:
    SignalOutbox();
    SignalOutbox(const SignalOutbox &) = delete;
    SignalOutbox &operator=(const SignalOutbox &) = delete;
    /// Closes.
    ~SignalOutbox();

    /// Dropped once closed.
    void post(std::function<void()> send);
    /// Sends what was posted before, then ends the thread.
    void close();

private:
    void run();

    std::deque<std::function<void()>> m_pending;
    bool m_closed = false;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread m_thread;
};

} // namespace Daemon::Market
