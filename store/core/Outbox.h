#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Core {

/// Sends the store's messages on the session connection from a thread of its own, in the order
/// they were posted.
///
/// The bus library holds a connection's lock while it runs that connection's handlers, and the
/// handlers take the controller's locks or wait for the package manager's thread; a thread that
/// sent on the session connection while holding a controller lock (the worker reporting a status)
/// or while the package manager's thread is busy with it (a package signal being handled) could
/// stall both for good. Posting takes no bus lock, so those threads never wait on the session
/// connection.
class Outbox {
public:
    Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;
    /// Closes.
    ~Outbox();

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

} // namespace Core
